// The image emitter (kasm_emit.h).
#include "kivasm/kasm_emit.h"

#include <string>
#include <unordered_map>

#include "kivasm/kasm.h"
#include "kivasm/kasm_lex.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/oseg.h"

namespace kasm {

namespace {

// Each wanted text is the first text of the string segment equal to it,
// appended when there is none.
void emit_texts(Module& m) {
  std::unordered_map<std::string, int32_t> first;
  // Only texts ended by a NUL are recorded, so an unfinished last text is not reused. For the
  // bytes ab\0\0ab\0 the map gets "ab" at 0 and the empty text at 3; emplace ignores the second
  // "ab" at 4.
  for (size_t at = 0; at < m.strs.size();) {
    size_t nul = m.strs.find('\0', at);
    if (nul == std::string::npos) break;
    first.emplace(m.strs.substr(at, nul - at), static_cast<int32_t>(at));
    at = nul + 1;
  }
  for (Module::TextFix& fix : m.texts) {
    auto it = first.find(fix.text);
    int32_t at;
    if (it != first.end()) {
      at = it->second;
    } else {
      if (m.strs_open_end) fail(m.line, "module " + quote(m.name) + ": texts cannot follow a text without NUL");
      at = static_cast<int32_t>(m.strs.size());
      m.strs += fix.text;
      m.strs += '\0';
      if (m.strs.size() > size_t(KASM_SEG_ENTRIES_MAX)) fail(m.line, "module " + quote(m.name) + ": STRS segment is full");
      first.emplace(fix.text, at);
    }
    fix.set(oseg_makeinx(OSID_STRS, at));
  }
}

std::string system_error() {
  // Reading the error stack also clears it, so take the text once per failure.
  std::string text = kasm_stack_text();
  return text.empty() ? "out of memory" : text;
}

OIMG* emit_image(mtxid pool, const Module& m, int lineno) {
  struct Part {
    const void* data;
    size_t count;
  };
  // Rows are picked by segment id, so their order must follow the OSID_ numbers; row 0 only fills
  // the slot before them.
  const Part parts[OSID_MAX + 1] = {
      {nullptr, 0},
      {m.msym.data(), m.msym.size()},   {m.dsym.data(), m.dsym.size()}, {m.fsym.data(), m.fsym.size()},
      {m.tsym.data(), m.tsym.size()},   {m.tspc.data(), m.tspc.size()}, {m.strs.data(), m.strs.size()},
      {m.ilst.data(), m.ilst.size()},   {m.cells.data(), m.cells.size()}, {m.inst.data(), m.inst.size()},
      {m.link.data(), m.link.size()},   {m.sref.data(), m.sref.size()},
  };
  // Checked before the image exists, so a failure here has nothing to free, and before the counts
  // are narrowed to int32_t below.
  for (int id = OSID_MIN; id <= OSID_MAX; id++)
    if (parts[id].count > size_t(KASM_SEG_ENTRIES_MAX))
      fail(m.line, "module " + quote(m.name) + ": " + oseg_kinds[id].name + " segment has more than " +
                       std::to_string(KASM_SEG_ENTRIES_MAX) + " entries");
  OIMG* image = oimg_create(pool, m.name.c_str());
  if (!image) fail(lineno, "cannot make the image of module " + quote(m.name) + ": " + system_error());
  for (int id = OSID_MIN; id <= OSID_MAX; id++) {
    OSEG* seg = oseg_new(image->pool, id, oseg_kinds[id].mem_size);
    bool ok = seg != nullptr;
    // An empty segment is still created and added; just the append is skipped.
    if (ok && parts[id].count) ok = oseg_append(seg, parts[id].data, static_cast<int32_t>(parts[id].count)) != -1;
    if (ok) ok = oimg_addseg(image, seg) != 0;
    if (!ok) {
      // fail throws and the caller does not have the image yet, so it must be freed first.
      oimg_free(image);
      fail(lineno, "cannot make the image of module " + quote(m.name) + ": " + system_error());
    }
  }
  return image;
}

}  // namespace

OIMG* emit_module(mtxid pool, Module& m, int lineno) {
  // Texts come first because they grow the string segment and set fields in entries that
  // emit_image then copies out.
  emit_texts(m);
  return emit_image(pool, m, lineno);
}

}  // namespace kasm
