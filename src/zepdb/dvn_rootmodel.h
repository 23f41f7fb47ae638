// The base model "KV" that every new non-empty database receives: 98
// statements, in order.
#pragma once

constexpr int DVN_ROOT_MODEL_STATEMENTS = 98;

// The statements, ended by nullptr (built once).
const char* const* dvn_root_model();
// Runs them with dbu_exec, each traced first; 1 when all ran, 0 at the
// first failure.
int dvn_root_model_run();
