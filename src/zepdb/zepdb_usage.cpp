// The usage texts of zepdb: one per subcommand, printed as a note, and
// the general usage in three pieces, the middle one only for the
// product that has update_statistics.
#include "zepdb/zepdb_cmd.h"
#include "zepdb/zepdb_front.h"

// Picks the text by a plain switch and prints nothing itself. Each text is a string literal, so
// the pointer stays valid for the whole run and must not be freed. Each begins and ends with a
// newline, some with an extra blank line. In the texts, square brackets mark what may be left out,
// a bar separates spellings or alternatives, and an asterisk inside a path name marks a path that
// must be a UNC path.
const char* zepdb_usage_text(int id) {
  switch (id) {
    // The general listing has no entry for this command, so its options are described here alone.
    case ZEPDB_CMD_AUTH:
      return "\n"
      "usage: zepdb auth [-d|-e]\n"
      "\n"
      "       where\n"
      "\n"
      "       -d|-database       to set Database Authentication configuration.\n"
      "       -e|-external       to set External Authentication configuration.\n"
      "       if no option is provided, it will show current configuration.\n"
      "\n";
    // The pair /no_check | /no_pack shares one bracket because it is a single choice. The level
    // text repeats the one under pack, and a short form stands in the general listing, so a change
    // to the level has to be made in all three places.
    case ZEPDB_CMD_BACKUP:
      return "\n"
      "usage:  zepdb backup <database_path> [/t|/to <packfile>]\n"
      "                                     [/o|/outfile <filename>]\n"
      "                                     [/no_check | /no_pack]\n"
      "                                     [/z <level>]\n"
      "\n"
      "        where\n"
      "\n"
      "        /z <level>   specifies the compress level from 1 to 9, default is 6,\n"
      "                     9 is the best for space but slow,\n"
      "                     1 is the fastest but bigger space needed.\n";
    case ZEPDB_CMD_CHECK:
      return "\n"
      "usage:  zepdb check <database_path> [/d|/c]\n";
    case ZEPDB_CMD_CLR_BINVALS:
      return "\n"
      "usage:  zepdb clr_binvals <database_path>\n";
    case ZEPDB_CMD_COPY:
      return "\n"
      "usage:  zepdb copy <src_database_path> <dest_database_path*> [/p|/space <dbspace>]\n"
      "           [/url <server_url>]\n"
      "\n"
      "       where\n"
      "\n"
      "       <src_database_path>  specifies the path to the source database.\n"
      "       <dest_database_path> specifies the path to the new database.\n"
      "       /p|space <dbspace>   specifies the dbspace to be used by the database server.\n"
      "       /url                 specifies the server url address.\n"
      "\n"
      "  NOTE:  <dest_database_path*> must be a UNC path.\n"
      "\n";
    // /f takes two limits joined by a dot, one for the name and one for the extension, or the word
    // none in place of the pair.
    case ZEPDB_CMD_CREATE:
      return "\n"
      "usage:  zepdb create <database_path*> [/s|/server <servername>] [/p|/space <dbspace>]\n"
      "                                      [/f|/filelimit <namelimit.extensionlimit>|none]\n"
      "                                      [/e|/empty]\n"
      "\n"
      "  NOTE:  <database_path*> must be a UNC path.\n"
      "\n";
    case ZEPDB_CMD_DELETE:
      return "\n"
      "usage:  zepdb delete <database_path> [/y]\n";
    case ZEPDB_CMD_DROP:
      return "\n"
      "usage:  zepdb drop <database_name> [/s|/server server_name] [/y]\n";
    // Two forms are shown because the target of /t may be a file or a lone dash.
    case ZEPDB_CMD_DUMP:
      return "\n"
      "usage:  zepdb dump <database_path> [/t|/to <dumpfile>]\n"
      "\tor\n"
      "\n"
      "        zepdb dump <database_path> [/t|/to -]\n";
    // The brackets of /v are nested in those of /k because a value belongs to a keyword: /k alone
    // shows, /k with /v sets. The keywords are typed by hand and not built from the ZEPDB_INFO_
    // numbers, so one added there does not appear here by itself.
    case ZEPDB_CMD_INFO:
      return "\n"
      "usage:  zepdb info <database_path> [/k|/keyword <keyword> [/v|/value <value>]]\n"
      "\n"
      "\t where <keyword> is one of:\n"
      "\t\tversion\n"
      "\t\tplatform\n"
      "\t\thostname\n"
      "\t\torhost\n"
      "\t\tdbpath\n"
      "\t\tdatabase\n"
      "\t\tprotect\n"
      "\t\tactive\n"
      "\t\tfilelimit\n"
      "\t\tcase\n"
      "\t\tsize\n"
      "\t\tall\n"
      "\t\tserver_url\n"
      "\n"
      "A /v <value> can only be specified when the keyword is case, dbpath, filelimit, hostname, orhost, version, or next_cvid\n";
    // /t stands outside brackets because the target must be given; in dump the same option may be
    // left out. The second form differs only in the word stdin, which zepdb_load_db takes as a
    // request to read standard input.
    case ZEPDB_CMD_LOAD:
      return "\n"
      "usage:  zepdb load <dumpfile> /t|/to <database_path*> [/s|/server <servername>]\n"
      "                     [/p|/space <dbspace>] [/o|/overwrite] [/n|/nocreate]\n"
      "                     [/url <server_url>]\n"
      "\tor\n"
      "\n"
      "        zepdb load stdin      /t|/to <database_path*> [/s|/server <servername>]\n"
      "                     [/p|/space <dbspace>] [/o|/overwrite] [/n|/nocreate]\n"
      "                     [/url <server_url>]\n"
      "\n"
      "  NOTE:  <database_path*> must be a UNC path.\n"
      "\n";
    // Range and default agree with zep_zip, which accepts -1 to -9 and uses 6 when called without
    // a level.
    case ZEPDB_CMD_PACK:
      return "\n"
      "usage:  zepdb pack <database_path> [/t|/to <packfile>]\n"
      " [/z <level>]\n"
      "\n"
      "        where\n"
      "\n"
      "        /z <level>    specifies the compress level from 1 to 9, default is 6,\n"
      "                      9 is the best for space but slow,\n"
      "                      1 is the fastest but bigger space needed.\n";
    // The id is shorter than the command: the user types prepare_admin_user_change. Its options
    // start with a dash, where pack and repair use a slash.
    case ZEPDB_CMD_PREPARE:
      return "\n"
      "usage:  zepdb prepare_admin_user_change -u user_name -d domain\n"
      "              database_path1 database_path2 ...\n";
    case ZEPDB_CMD_PROTECT:
      return "\n"
      "usage:  zepdb protect <database_path>\n";
    case ZEPDB_CMD_REFRESH:
      return "\n"
      "usage:  zepdb refresh <database_path>\n";
    // Here /t names a table to repair, while in backup, dump, load, pack and unpack it is short
    // for /to. The escaped quotes reach the user as plain double quotes.
    case ZEPDB_CMD_REPAIR:
      return "\n"
      "usage:  zepdb repair <database_path> /i|/repair_index <tablename>|<index>|<\"\"> [/y]\n"
      "\tor\n"
      "\n"
      "        zepdb repair <database_path> /t|/repair_table <tablename> [/y]\n";
    case ZEPDB_CMD_SHUTDOWN:
      return "\n"
      "usage:  zepdb shutdown <database_path>\n";
    case ZEPDB_CMD_UNPACK:
      return "\n"
      "usage:  zepdb unpack <packfile> /t|/to <database_path*> [/s|/server <servername>]\n"
      "           [/p|/space <dbspace>] [/url <server_url>]\n"
      "\n"
      "  NOTE:  <database_path*> must be a UNC path.\n"
      "\n";
    case ZEPDB_CMD_UNPROTECT:
      return "\n"
      "usage:  zepdb unprotect <database_path>\n";
    case ZEPDB_CMD_UPDATE:
      return "\n"
      "usage:  zepdb update <database_path>\n";
    // This text is returned whichever product is in use; the test for ZEPDB_DBMS_DORVANE guards
    // only the entry in the general listing.
    case ZEPDB_CMD_UPDATE_STATISTICS:
      return "\n"
      "usage:  zepdb update_statistics <database_name> [/l|/low]\n";
    // One run can take several databases, so the paths come last, after the options. The models
    // after /m form one argument, as in /m a,b, because a blank would end it and make the next
    // model look like a path.
    case ZEPDB_CMD_UPGRADE:
      return "\n"
      "usage: zepdb upgrade\n"
      "       [/f model_file]\n"
      "       [/m model1[,model2,...]]\n"
      "       [/url server_url]\n"
      "       [/l log_file]\n"
      "       database_path1 [database_path2  ...]\n"
      "\n";
    // An id without a text gives nullptr, not an empty string, so the result has to be tested
    // before it is handed to a %s.
    default:
      return nullptr;
  }
}

// Prints the listing with two or three calls of Msg_Print that read as one text. The entries are
// written out again here and not taken from zepdb_usage_text, so a changed option may need an edit
// in both functions.
void zepdb_print_general_usage(void) {
  // The text goes through %s, so a percent sign added to it later would be printed as it is and
  // not read as a format.
  Msg_Print(ZEPDB_NOTE, "%s",
            "usage:  zepdb <command> <args> [options]\n"
            "\n"
            " where <command> is one of:\n"
            "\n"
            "   backup    database_path [/t|/to packfile] [/o|/outfile filename]\n"
            "                           [/no_check | /no_pack] [/z level]\n"
            "   check     database_path [/d|/c]\n"
            "   clr_binvals  database_path\n"
            "   copy      src_database_path dest_database_path* [/p|/space dbspace]\n"
            "   create    database_path* [/s|/server server_name [/p|/space dbspace]]\n"
            "                            [/f|/filelimit namelimit.extensionlimit|NONE]\n"
            "                            [/e|/empty]\n"
            "   delete    database_path  [/y]\n"
            "   drop      database_name  [/s|/server server_name] [/y]\n"
            "   dump      database_path  [/t|/to dumpfile]\n"
            "   dump      database_path  [/t|/to -]\n"
            "   info      database_path  [/k|/keyword keyword [/v|/value value]]\n"
            "   load      dumpfile       /t|/to database_path* [/s|/server servername]\n"
            "                            [/p|/space dbspace] [/o|/overwrite] [/n|/nocreate]\n"
            "                            [/url server_url]\n"
            "   load      stdin          /t|/to database_path* [/s|/server servername]\n"
            "                            [/p|/space dbspace] [/o|/overwrite] [/n|/nocreate]\n"
            "                            [/url server_url]\n"
            "   pack      database_path  [/t|/to packfile] [/z level]\n"
            "   protect   database_path\n"
            "   refresh   database_path\n"
            "   repair    database_path  /i|/repair_index tablename|index|\"\" [/y]\n"
            "   repair    database_path  /t|/repair_table tablename [/y]\n"
            "   shutdown  database_path\n"
            "   unpack    packfile       /t|/to database_path* [/s|/server servername]\n"
            "                            [/p|/space dbspace] [/url server_url]\n"
            "   unprotect database_path\n"
            "   update    database_path\n"
            "   upgrade   [/f model_file] [/m model1[,model2,...]] [/url server_url]\n"
            "             database_path1 [database_path2 ...]");
  // The newline in front closes the upgrade entry above, which ends without one. One added at the
  // end would leave a blank line before sa_mdlinst.
  if (zepdb_dbms_is(ZEPDB_DBMS_DORVANE))
    Msg_Print(ZEPDB_NOTE, "%s", "\n"
      "   update_statistics      database_path  [/l|/low]");
  // The leading newline ends whichever entry came last, upgrade or update_statistics, so the
  // pieces join correctly with or without the middle one. The note explains the asterisks at copy,
  // create, load and unpack in the first piece.
  Msg_Print(ZEPDB_NOTE, "%s",
            "\n"
            "   sa_mdlinst    [/f model_file] [/m model1[,model2,...]]\n"
            "                 database_path1 [database_path2 ...]\n"
            "   NOTE:  database_paths marked with an asterisk (*) must be a UNC path.\n"
            "\n");
}
