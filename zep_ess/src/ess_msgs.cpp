// The service's message table: the texts of its event ids.
#include "zep_ess/src/ess_msgs.h"

// Pairs the full 32-bit id of an event, severity bits included, with the text shown for it;
// ess_log_open hands the table over before it registers the source. %1 and %2 stand for the
// insertion strings given to ess_event, in that order, and %n is a line break. A caller therefore
// has to pass as many strings as its text uses: 0xc0000019 needs two, the found version and then
// the program's, while 0xc000000f needs none. The ids are written as numbers here and again in the
// enum of ess_log.h, so a new or changed event has to be edited in both places.
const w32_event_message ess_messages[] = {
    {0x00000002, "%1 service has started\r\n"},
    {0x40000001, "DebugMessage:%n%1\r\n"},
    {0x4000001d, "Resetting ESS.\r\n"},
    {0x8000000c,
     "Could not logon %1 user.%nSome common possible causes are:%nIncorrect password enter by "
     "client.%nThe user does not exist on the same domain as the CM administrator user.%nThe user "
     "does not have local logon rights on this engine server machine.\r\n"},
    {0xc0000003,
     "Could not get the ZEP_HOME registry value from key %1.%nPlease run zep_diag_nt.exe and check "
     "your installation procedure.\r\n"},
    {0xc0000004, "Could not set the %1 environment variable.\r\n"},
    {0xc0000005,
     "Could not get CM administrator user information.%nIs the router running?%nPlease run zep "
     "monitor or zep_diag_nt.exe and check your installation procedure.\r\n"},
    {0xc0000006,
     "Could not logon as CM administrator user.%nSome common possible causes are:%nIncorrect "
     "password used during installation.%nThe CM administrator password has been changed.%nThe CM "
     "administrator does not have the privilige to logon locally.%nPlease run zepadm.exe on the "
     "main server to update the CM administrator info and/or run usrmgr to check the CM "
     "administrator's privilige on this machine.\r\n"},
    {0xc0000007,
     "Cannot create %1 log file.%nPlease check if the directory exists and the security permission "
     "allows the CM administrator and administrators to read and write in it.\r\n"},
    {0xc0000008,
     "%1 daemon couldn't be started.%nPlease check the previous eventlog entries and check the "
     "associated \r\nlog file in %zep_home%\\log directory for the cause.\r\n"},
    {0xc0000009,
     "%1 daemon process stopped unexpectedly.%nPlease check the previous eventlog entries and check "
     "the associated \r\nlog file in %zep_home%\\log directory for the cause\r\n"},
    {0xc000000d,
     "The attempt to send data to client failed.%nAre you running with a supported version of "
     "WinSock?\r\n"},
    {0xc000000e,
     "The attempt to read data from client failed.%nAre you running with a supported version of "
     "WinSock?\r\n"},
    {0xc000000f,
     "The attempt to allocate more heap memory failed.%nPlease close some running application.\r\n"},
    {0xc0000010,
     "The attempt to create a listen socket failed.%nAre you running with a supported version of "
     "WinSock?\r\n"},
    {0xc0000011,
     "Could not open the dbfile %1.%nPlease check if the file exists also check if the share and "
     "file permission\r\npermits access by the CM administrator.\r\n"},
    {0xc0000012,
     "The dbinfo file (%1) is missing some critical information.%nPlease check your database "
     "creation procedure.\r\n"},
    {0xc0000013, "Fatal Assert%n%1\r\n"},
    {0xc0000014, "Nonfatal Assert%n%1\r\n"},
    {0xc0000015,
     "Could not get the ZEP_HOME environment value.%nPlease run zep_diag_nt.exe and check your "
     "installation procedure.\r\n"},
    {0xc0000016,
     "A client is using a unsupported version of RES protocol.%nPlease run zep_diag_nt.exe and "
     "check your installation procedure.\r\n"},
    {0xc0000017,
     "Could not start the zep_engine process due to security reason.%nPlease check if the CM "
     "administrator has execution right in %ZEP_HOME% and all its subdirectories, and "
     "WINNT\\SYSTEM32.\r\n"},
    {0xc0000018, "Could not create the log directory for a web session.\r\n"},
    {0xc0000019,
     "Database have version %1, which is not compatible with program version (%2).%nPlease check "
     "the installation of your program.\r\n"},
    {0xc000001a, "Could not create the temp directory %1.\r\n"},
    {0xc000001e, "Failed to create windows station for sessions (%1).\r\n"},
    {0xc000001f, "Failed to execute the command (%1).\r\n"},
    {0xc0000020, "Command executing failed - (%1).%n%2\r\n"},
    {0xc0000021, "%1\r\n"},
};
// Has to be worked out here, where the array's size is known: the header declares ess_messages
// without a length, so sizeof cannot be applied to it in other sources. The total size divided by
// the size of one row gives the number of rows, now 29, and a row added above is counted without
// touching this line. The header's extern declarations also give both constants external linkage;
// without that include, a const at namespace scope would stay private to this source and
// ess_log_open could not link to it.
const size_t ess_message_count = sizeof ess_messages / sizeof ess_messages[0];
