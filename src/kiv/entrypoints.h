// The interpreted functions that native code calls by module and function
// name (through interp_call and its typed forms, or as remote calls), with
// what the callers pass and expect.  Native code names them only through
// these constants.
#pragma once

// Every module: run once per process on the first link into the module, no
// arguments and no result; its failure fails that link.
constexpr const char INIT_FUNC_NAME[] = "__INIT__";

// Engine start-up progress while the database directory's permissions are
// fixed: (text, integer), result unused.
constexpr const char EP_ENGINE_STARTUP[] = "engine_startup";
constexpr const char EP_ENG_INIT_PROCESS_UPDATE[] = "Eng_init_process_update";
constexpr const char EP_PROGRESS_FIX_PERMISSIONS[] = "Fixing database file permissions ...";
constexpr int EP_PROGRESS_FIX_PERMISSIONS_PCT = 37;
constexpr const char EP_PROGRESS_INIT_DATABASE[] = "Initializing database...";
constexpr int EP_PROGRESS_INIT_DATABASE_PCT = 40;

// Called after a lost database connection has been reported while a
// database is open; it ends the session.  No arguments.
constexpr const char EP_EISERR[] = "eiserr";
constexpr const char EP_EISERR_HANDLER_FATAL[] = "Eiserr_handler_fatal";

// (role text) -> integer: the active privilege sent with every remote call;
// a failed call counts as 0.
constexpr const char EP_SECURITY_MANAGER[] = "security_manager";
constexpr const char EP_GET_PRIVILEGES_BY_ROLE[] = "get_privileges_by_role";

// The job scheduler:
//   create_pseudo_job () -> integer job id (a failed call counts as 0);
//   set_monitor (integer array holding one job id, "C", generic holding the
//     binary monitor record): the scheduler calls Kivlib_C_job_monitor with
//     the job id, the job's result and that record before wait_all returns;
//   set_result (job id, generic result);
//   wait_all (integer array of job ids): returns once every listed job has
//     its result and its monitors have run.
constexpr const char EP_SCHEDULER[] = "scheduler";
constexpr const char EP_CREATE_PSEUDO_JOB[] = "create_pseudo_job";
constexpr const char EP_SET_MONITOR[] = "set_monitor";
constexpr const char EP_SET_RESULT[] = "set_result";
constexpr const char EP_WAIT_ALL[] = "wait_all";
constexpr const char EP_MONITOR_KIND_C[] = "C";

// The router daemon's module, reached through the router client.
constexpr const char EP_ROUTER[] = "router";
constexpr const char EP_ROUTER_REGISTER_NEW[] = "register_new";
constexpr const char EP_ROUTER_LOCATE_NEW[] = "locate_new";
constexpr const char EP_ROUTER_ATTRIBUTES_NEW[] = "attributes_new";
constexpr const char EP_ROUTER_QUERY_ALL_NEW[] = "query_all_new";
constexpr const char EP_ROUTER_ADD_NEW_ATTRS_NEW[] = "add_new_attrs_new";
constexpr const char EP_ROUTER_DELETE_ATTRS[] = "delete_attrs";
constexpr const char EP_ROUTER_VERIFY_TRUSTED_CLIENT_TOKEN[] = "verify_trusted_client_token";
constexpr const char EP_ROUTER_POST_MESSAGE[] = "post_message";
constexpr const char EP_ROUTER_GET_MESSAGE[] = "get_message";
constexpr const char EP_ROUTER_DEL_MESSAGE[] = "del_message";
constexpr const char EP_ROUTER_GET_HELP_URL[] = "get_help_url";

// Functions named at run time by interpreted code (no constants here):
//  - connection-event functions given to Krfc_listen, Krfc_rfc_connect and
//    Krfc_rfc_connect_esd_engine: (address, event text), no result;
//  - the idle function given to Krfc_set_timestamp: (limit, idle time in
//    minutes, as texts); its failure ends the event loop with 0;
//  - callbacks given to Kivlib_process_notify and Kivlib_signal_notify: two
//    integers, run as one-way calls to the process's own address.
