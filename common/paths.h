// The fixed paths of the system, and nothing else.
//
// Every absolute path that a program opens, creates, scans or writes into SQL
// comes from this header. QELVOR_ROOT is a compile-time prefix: empty in
// production (the paths are exactly those below), a directory of the build tree
// for tests and the demo, so that nothing outside it is touched.
#ifndef QELVOR_COMMON_PATHS_H
#define QELVOR_COMMON_PATHS_H

#ifndef QELVOR_ROOT
#define QELVOR_ROOT ""
#endif

// Configuration directory: INI and XML files, and the files served to devices.
#define QELVOR_ETC_DIR QELVOR_ROOT "/etc/qelvor/"
#define QELVOR_SYNCTABLE_INI QELVOR_ROOT "/etc/qelvor/synctable.ini"
#define QELVOR_SYNCPWD_INI QELVOR_ROOT "/etc/qelvor/syncpwd.ini"
#define QELVOR_DEVSTATE_INI QELVOR_ROOT "/etc/qelvor/devstate.ini"
#define QELVOR_TABLE_POLICY_INI QELVOR_ROOT "/etc/qelvor/table_policy.ini"
#define QELVOR_WENDRA_XML QELVOR_ROOT "/etc/qelvor/wendra.xml"
#define QELVOR_ORACLE_WENDRA_XML QELVOR_ROOT "/etc/qelvor/oracle_wendra.xml"
#define QELVOR_SQLLDR_CTL_XML QELVOR_ROOT "/etc/qelvor/sqlldr_ctl.xml"
#define QELVOR_SQLLDR_CTL_PREFIX QELVOR_ROOT "/etc/qelvor/sqlldr.ctl_"
#define QELVOR_LOCALTOUR_CSV QELVOR_ROOT "/etc/qelvor/localtour.csv"

// Database configuration shared with the web application.
#define QELVOR_DBINFO_CONF QELVOR_ROOT "/virus/apache/halvic/inc/dbinfo.conf"

// Data tree: one directory per kind, below it one per device id.
#define QELVOR_LOG_DATA_DIR QELVOR_ROOT "/wendra/log_data/"
#define QELVOR_OSTREL_DATA_DIR QELVOR_ROOT "/wendra/log_data/ostrel/"
#define QELVOR_ORACLE_EXTERNAL_DIR QELVOR_ROOT "/wendra/oracle_external/"

// Logs.
#define QELVOR_KAVRINEX_ERR_LOG QELVOR_ROOT "/log/kavrinex_err.log"
#define QELVOR_LOADER_LOG_DIR QELVOR_ROOT "/wendra/log/loader/"
#define QELVOR_OSTREL_LOG_DIR QELVOR_ROOT "/wendra/log/ostrel/"

// Single-instance locks and flags.
#define QELVOR_DRAVIK_LOCK QELVOR_ROOT "/tmp/dravik.lock"
#define QELVOR_OSTREL_LOCK QELVOR_ROOT "/tmp/ostrel.lock"
#define QELVOR_MEM_TABLE_FLAG QELVOR_ROOT "/tmp/mem_table_f.flag"

#endif
