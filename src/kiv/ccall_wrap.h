// Builtin rows generated from the implementation's C++ signature.  A row is
// declared once:
//
//   int32_t Kivlib_strlen(const char* s);
//   const ccall_entry kivlib_table[] = {
//       CCALL_ROW("kivlib:Kivlib_strlen", Kivlib_strlen),
//       CCALL_END,
//   };
//
// and its wrapper sets the result record's name, checks the argument count
// (3900) and each argument's kind first to last (3901), calls the
// implementation and stores its result.
//
// Parameter types and the kinds they take:
//   int32_t, bool          1  (base types 1-10)
//   float                  2
//   const char*            3
//   const bnry*            4
//   ccall_array<int32_t>   8  (elements, count; zero-terminated)
//   ccall_array<float>     9
//   ccall_array<const char*>  10 (null-terminated)
//   dval*                  11 (the value cell itself)
//   ccall_array<const bnry*>  12 (null-terminated; null for an unset element)
// A first parameter of type ccall_result* is not an argument: it gives the
// implementation the record (its pool holds what the builtin returns).
//
// Result types: void (kind 0), int32_t and bool (1), float (2), const char*
// (3, copied by the dispatcher; null counts as ""), const bnry* (4, copied),
// ccall_array<int32_t | float | const char* | const bnry*> (8, 9, 10, 12,
// with the count).  std::optional<T> of any of them: nullopt means the
// implementation failed after pushing its own message (the wrapper returns 0).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "kiv/ccall.h"

struct bnry;

// An array argument or result: the elements and their number.
template <class T>
struct ccall_array {
  const T* data;
  int32_t count;
};

// A builtin's name as a template argument.
template <size_t N>
struct ccall_name {
  char text[N];
  constexpr ccall_name(const char (&s)[N]) {
    for (size_t i = 0; i < N; i++) text[i] = s[i];
  }
};

namespace ccall_detail {

// --- Arguments --------------------------------------------------------------------
template <class T>
struct arg;
template <>
struct arg<int32_t> {
  static constexpr ccall_kind kind = CK_INT;
  static int32_t get(const ccall_value& v) { return int32_t(v.word); }
};
template <>
struct arg<bool> {
  static constexpr ccall_kind kind = CK_INT;
  static bool get(const ccall_value& v) { return int32_t(v.word) != 0; }
};
template <>
struct arg<float> {
  static constexpr ccall_kind kind = CK_FLOAT;
  static float get(const ccall_value& v) { return ccall_word_float(v.word); }
};
template <>
struct arg<const char*> {
  static constexpr ccall_kind kind = CK_STRING;
  static const char* get(const ccall_value& v) { return reinterpret_cast<const char*>(v.word); }
};
template <>
struct arg<const bnry*> {
  static constexpr ccall_kind kind = CK_BINARY;
  static const bnry* get(const ccall_value& v) { return reinterpret_cast<const bnry*>(v.word); }
};
template <>
struct arg<dval*> {
  static constexpr ccall_kind kind = CK_VALUE;
  static dval* get(const ccall_value& v) { return reinterpret_cast<dval*>(v.word); }
};
template <class E, ccall_kind K>
struct array_arg {
  static constexpr ccall_kind kind = K;
  static ccall_array<E> get(const ccall_value& v) {
    return {reinterpret_cast<const E*>(v.word), v.count};
  }
};
template <>
struct arg<ccall_array<int32_t>> : array_arg<int32_t, CK_INTARY> {};
template <>
struct arg<ccall_array<float>> : array_arg<float, CK_FLTARY> {};
template <>
struct arg<ccall_array<const char*>> : array_arg<const char*, CK_STRARY> {};
template <>
struct arg<ccall_array<const bnry*>> : array_arg<const bnry*, CK_BINARY_ARY> {};

// --- Results ------------------------------------------------------------------------
inline void put(ccall_result* r, int32_t v) { ccall_set_result(r, CK_INT, v); }
inline void put(ccall_result* r, bool v) { ccall_set_result(r, CK_INT, v ? 1 : 0); }
inline void put(ccall_result* r, float v) { ccall_set_result(r, CK_FLOAT, ccall_float_word(v)); }
inline void put(ccall_result* r, const char* v) {
  ccall_set_result(r, CK_STRING, reinterpret_cast<intptr_t>(v));
}
inline void put(ccall_result* r, const bnry* v) {
  ccall_set_result(r, CK_BINARY, reinterpret_cast<intptr_t>(v));
}
template <class E>
constexpr ccall_kind array_kind() {
  if constexpr (std::is_same_v<E, int32_t>)
    return CK_INTARY;
  else if constexpr (std::is_same_v<E, float>)
    return CK_FLTARY;
  else if constexpr (std::is_same_v<E, const char*>)
    return CK_STRARY;
  else {
    static_assert(std::is_same_v<E, const bnry*>, "no such array result");
    return CK_BINARY_ARY;
  }
}
template <class E>
void put(ccall_result* r, ccall_array<E> v) {
  ccall_set_array_result(r, array_kind<E>(), reinterpret_cast<intptr_t>(v.data), v.count);
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// --- Signatures ------------------------------------------------------------------------
// Rec: the implementation takes the result record before its arguments.
template <bool Rec, class R, class... A>
struct sig_of {
  using result = R;
  static constexpr int count = int(sizeof...(A));
  template <size_t... I>
  static bool args_ok([[maybe_unused]] const ccall_kind* kinds, std::index_sequence<I...>) {
    return ((kinds[I] == arg<std::decay_t<A>>::kind) && ... && true);
  }
  template <auto Fn, size_t... I>
  static R call([[maybe_unused]] ccall_result* r, [[maybe_unused]] const ccall_value* v,
                std::index_sequence<I...>) {
    if constexpr (Rec)
      return Fn(r, arg<std::decay_t<A>>::get(v[I])...);
    else
      return Fn(arg<std::decay_t<A>>::get(v[I])...);
  }
  static bool args_ok(const ccall_kind* kinds) {
    return args_ok(kinds, std::index_sequence_for<A...>{});
  }
  template <auto Fn>
  static R invoke(ccall_result* r, const ccall_value* v) {
    return call<Fn>(r, v, std::index_sequence_for<A...>{});
  }
};
template <class F>
struct sig;
template <class R, class... A>
struct sig<R (*)(A...)> : sig_of<false, R, A...> {};
template <class R, class... A>
struct sig<R (*)(ccall_result*, A...)> : sig_of<true, R, A...> {};

}  // namespace ccall_detail

// The wrapper of builtin Name implemented by Fn.
template <ccall_name Name, auto Fn>
int ccall_wrap(ccall_result* r, int argc, const ccall_kind* kinds, const ccall_value* values) {
  using S = ccall_detail::sig<decltype(Fn)>;
  using R = typename S::result;
  static_assert(S::count <= CCALL_MAXARGS, "a builtin takes at most 10 arguments");
  const char* fn = ccall_function_part(Name.text);
  r->name = fn;
  if (argc != S::count) {
    ccall_err_argcount(fn);
    return 0;
  }
  if (!S::args_ok(kinds)) {
    ccall_err_argtype(fn);
    return 0;
  }
  if constexpr (std::is_void_v<R>) {
    S::template invoke<Fn>(r, values);
  } else if constexpr (ccall_detail::is_optional<R>::value) {
    R v = S::template invoke<Fn>(r, values);
    if (!v) return 0;
    ccall_detail::put(r, *v);
  } else {
    ccall_detail::put(r, S::template invoke<Fn>(r, values));
  }
  return 1;
}

#define CCALL_ROW(name, fn) \
  ccall_entry { name, &ccall_wrap<name, fn> }
#define CCALL_END \
  ccall_entry { nullptr, nullptr }
