// Installation and product information: the installation home and its
// directories, the small text files that describe the release, the build
// and the database set-up, the product's registry key, the database
// product's directory and environment on this computer, the PATH set-up
// and the probe of the database server's version.
//
// Every value is worked out once per process and kept; the texts returned
// as const char* are those kept values (the product name is the
// preference's own text).  Failures set platform_errno.
#pragma once

#define PROD_DEFAULT_NAME "Kelvor Ostrand Marlune"
#define PROD_DEFAULT_RELEASE "5.0.1"
#define PROD_DEFAULT_BUILDNUM "0000"
#define PROD_DEFAULT_DBMS_AUTHENT "external"
#define PROD_REGISTRY_KEY "Software\\Brannwick\\CM Marlune"
#define PROD_DVN_REGISTRY_KEY "SOFTWARE\\DORVANE\\Vistal\\%s\\Environment"

constexpr int PROD_SERVER_NAME_MAX = 18;  // characters of the server instance name
constexpr int PROD_DVN_SERVER_MAX = 16;   // characters of the DORVANESERVER value

// Kinds of prod_GetVersion.
enum {
  PROD_VERSION_RELEASE = 0,
  PROD_VERSION_SCHEMA = 1,
  PROD_VERSION_SERVER = 2,  // the database server's, from its status program
  PROD_VERSION_PATCHES = 3,
};

// The home: ZEP_HOME, else the program file's directory less one more
// level, and less "bin" as well (so home\bin\x and home\bin\util\x both
// find home).  ZEP_HOME is set to it for started programs.
const char* prod_GetHome(void);
// home\bin, home\bin\dbutil, home\bin\util, home\dorvane\bin; NULL while
// the home is empty.
const char* prod_GetBindir(void);
const char* prod_GetDbutilDir(void);
const char* prod_GetUtildir(void);
const char* prod_GetDvnBindir(void);
// The database product's directory (registry value DORVANEDIR); empty text
// when it cannot be read or the system is not Windows NT.
const char* prod_GetDvndir(void);

// Product mode: 1 is client mode, where pref_Get tries "Cli." keys first.
int prod_GetModeTty(void);
void prod_SetModeTty(int mode);

// Branding/Product_name when set and not empty, else PROD_DEFAULT_NAME.
const char* prod_GetProductName(void);
// A version text by kind (empty text when unknown, with error 2, or 8 when
// the status program's output held no version; 22 for an unknown kind).
const char* prod_GetVersion(int kind);
const char* prod_GetBuildnum(void);

// The text of home\directory\name, or of the file name beside the program
// file: a new buffer (freed by the caller) without trailing white space;
// NULL when the file is missing, empty or all white space.
char* prod_ReadHomeFile(const char* directory, const char* name);
char* prod_ReadProgramFile(const char* name);

// "Kelvor Ostrand Marlune Release <release> " into the buffer of size
// bytes; 0 with error 34 when it does not fit.
int prod_GetReleaseText(char* buffer, int size);
// "<product name> Release <version>.<build> ", the version being
// Branding/Product_version when set, else the release.
const char* prod_GetReleaseInfoForPrint(void);
// The lines of the built-in legal notice (NULL-ended), and the same lines
// joined, each followed by "\n", into the buffer (0 with 34 when short).
const char* const* prod_GetNoticeLines(void);
int prod_GetNoticeLinesText(char* buffer, int size);
// The notice text of home\etc\copyright (NULL when missing), and the
// built-in restricted-rights notice.
const char* prod_GetCopyrightInfoForPrint(void);
const char* prod_GetRestrictedInfoForPrint(void);

// home\lib\DEFAULT_DBMS (NULL when missing).
const char* prod_GetDefaultDbms(void);
// home\etc\DBMS_AUTHENT, "external" when missing; read once.
const char* prod_GetDbmsAuthent(void);
// Writes home\etc\DBMS_AUTHENT: 0 "external", 1 "database".  The kept
// value of prod_GetDbmsAuthent does not change.
int prod_SetDbmsAuthent(int mode);

// "Software\Brannwick\CM Marlune\<release>" into the buffer (0 with 34
// when it does not fit).
int prod_GetRegistryKey(char* buffer, int size);
// The values RegMachineName (0 when it cannot be read or does not fit with
// its terminator) and ServerPort (-1 when it cannot be read) of that key.
int prod_GetRegMachineName(char* buffer, int size);
int prod_GetServerPort(void);

// Once per process: puts home\bin and the database product's bin directory
// at the front of PATH where they are not already first and second, then
// loads zepnt.dll from home\bin.  0 after an error message.
int prod_Init(void);
// Sets DORVANEDIR, DORVANESERVER, DVCONFIG, DORVANEPEERBOOK and REGMACHINE
// from the database product's registry key for this computer.
int Prod_Set_Dorvane_Env(void);
