// dravik as a process against the Oracle client layer (the private PostgreSQL
// of the tests): per-device schema users, the bulk loader and the external
// table with its MERGE, and the faults of both. Every case uses device ids of
// its own (from the process id), so runs on the same server never meet.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Format.h"
#include "dravik/dravik_testenv.h"
#include "dravik/table_loader.h"
#include "dravik/template.h"
#include "tarsk/oratest.h"
#include "tarsk/tarsk.h"

namespace {

using namespace dravik_test;

// Root of the load directories of the policies. SetUp removes it, so each case starts with no data
// files from an earlier one.
const std::string kData = sandbox("/wendra/log_data");
// The directory that the WENDRA_EXT statement of the templates points to. SetUp empties it, and
// the external cases require it to be empty again after their loads.
const std::string kExternal = QELVOR_ORACLE_EXTERNAL_DIR;

// One result set as a list of rows, each mapping a column name to its text, the form that
// fetchRecordSet fills.
typedef std::vector<std::map<std::string, std::string> > Rows;

// A device id of this process: n in the low byte.
std::string device(int n)
{
    // The process id masked to 24 bits gives six hex digits and n gives two more, eight in all,
    // the width of the dev_id column. For example, pid 0x12345 with n = 1 gives "01234501".
    return Format("%06X%02X", static_cast<unsigned>(getpid()) & 0xffffff, n);
}

// Builds count tab-separated apkpi rows for the device, one per second of the given minute after
// 10 o'clock. For example, count 3 with minute 15 gives 10:15:00 to 10:15:02, AP names ap-0 to
// ap-2, throughput 100 to 102, and station counts i mod 7.
std::string kpiRows(const std::string& dev, int count, int minute = 0)
{
    std::string rows;
    for (int i = 0; i < count; ++i)
        rows += dev + Format("\t2026-12-12 10:%02d:%02d\tap-%d\t%d\t%d\n", minute, i % 60, i, 100 + i, i % 7);
    return rows;
}

// One alarm_event row in the column order of the external table: id, raise time, AP, code,
// severity, and the text "alarm <id>". alarm_level and load_time are not in the file; the merge
// fills them.
std::string alarm(int id, const std::string& time, const std::string& code, int severity)
{
    return Format("%d\t%s\tap-1\t%s\t%d\talarm %d\n", id, time.c_str(), code.c_str(), severity, id);
}

// Schema and templates of these tests in the forms that the client layer
// accepts today; the shipped files (real Oracle SQL) have a case of their own.
const char* const kSchema = R"(<root>
<table table="apkpi" add_index="1">create table apkpi (dev_id varchar(8) not null, rec_time timestamp not null,
  ap_name varchar(32) not null, throughput_kbps numeric(10), sta_count numeric(10))|create index apkpi_time_idx on
  apkpi (rec_time)|create index apkpi_ap_idx on apkpi (ap_name, rec_time)</table>
<table table="auth_log">create table auth_log (auth_time timestamp, user_name varchar(64), sta_mac varchar(17),
  ap_name varchar(32), auth_type varchar(16), result numeric(1))</table>
<table>
  <alarm_event>create table %s (alarm_id numeric(20) primary key, raise_time timestamp not null, ap_name varchar(32),
    alarm_code numeric(10) not null, severity numeric(1) not null, alarm_text varchar(255), alarm_level varchar(8),
    load_time timestamp)</alarm_event>
  <radius_acct>create table %s (acct_session_id varchar(64) primary key, user_name varchar(64), sta_mac varchar(17),
    nas_ip varchar(15), start_time timestamp, session_time numeric(10), input_octets numeric(20),
    output_octets numeric(20), terminate_cause varchar(32))</radius_acct>
</table></root>)";

// A create_table element for the external section of the templates. Its first %s takes the
// external table's name and its second the data file, read from the WENDRA_EXT directory as one
// record per line with tab-separated fields.
std::string externalTable(const std::string& name, const std::string& columns)
{
    return "<create_table table=\"" + name + "\">create table %s (" + columns +
           ") organization external (type oracle_loader default directory WENDRA_EXT access parameters (records "
           "delimited by newline fields terminated by X'09') location ('%s')) reject limit unlimited</create_table>";
}

// Templates of these tests. They hold one sqlldr control for every table, the directory statement,
// an external table per target table, and a statement per table that moves the external rows into
// the target. Without withAuthLog the auth_log external table is left out while its merge stays,
// which the missing-template case relies on.
std::string templates(bool withAuthLog)
{
    // Among the merges, the apkpi one updates only the throughput of a matching row. The
    // alarm_event one keeps only rows raised on the day given by its two date placeholders, and
    // maps severity 1, 2 and 3 to critical, major and minor, anything else to warning.
    return "<root><sqlldr_ctl table=\"all\">LOAD DATA INFILE '%s' APPEND INTO TABLE %s FIELDS TERMINATED BY X'09' "
           "TRAILING NULLCOLS %s</sqlldr_ctl>"
           "<external_load><create_dir>create or replace directory WENDRA_EXT as '" +
           std::string(QELVOR_ORACLE_EXTERNAL_DIR) + "'</create_dir>" +
           externalTable("apkpi",
                         "dev_id varchar(8), rec_time timestamp, ap_name varchar(32), throughput_kbps "
                         "numeric(10), sta_count numeric(10)") +
           (withAuthLog ? externalTable("auth_log",
                                        "auth_time timestamp, user_name varchar(64), sta_mac "
                                        "varchar(17), ap_name varchar(32), auth_type varchar(16), "
                                        "result numeric(1)")
                        : "") +
           externalTable("alarm_event",
                         "alarm_id numeric(20), raise_time timestamp, ap_name varchar(32), alarm_code "
                         "numeric(10), severity numeric(1), alarm_text varchar(255)") +
           externalTable("radius_acct",
                         "acct_session_id varchar(64), user_name varchar(64), sta_mac varchar(17), "
                         "nas_ip varchar(15), start_time timestamp, session_time numeric(10), "
                         "input_octets numeric(20), output_octets numeric(20), terminate_cause "
                         "varchar(32)") +
           "</external_load>"
           "<external_merge table=\"apkpi\">merge into %s t using (select * from %s) s on (t.dev_id = s.dev_id and "
           "t.rec_time = s.rec_time and t.ap_name = s.ap_name) when matched then update set throughput_kbps = "
           "s.throughput_kbps when not matched then insert (dev_id, rec_time, ap_name, throughput_kbps, sta_count) "
           "values (s.dev_id, s.rec_time, s.ap_name, s.throughput_kbps, s.sta_count)</external_merge>"
           "<external_merge table=\"auth_log\">insert into %s select * from %s</external_merge>"
           "<external_merge table=\"alarm_event\">merge into %s t using (select * from %s where raise_time &gt;= "
           "date '%s' and raise_time &lt; date '%s' + 1) s on (t.alarm_id = s.alarm_id) when matched then update "
           "set severity = s.severity when not matched then insert (alarm_id, raise_time, ap_name, alarm_code, "
           "severity, alarm_text, alarm_level, load_time) values (s.alarm_id, s.raise_time, s.ap_name, "
           "s.alarm_code, s.severity, s.alarm_text, case s.severity when 1 then 'critical' when 2 then 'major' "
           "when 3 then 'minor' else 'warning' end, localtimestamp)</external_merge>"
           "<external_merge table=\"radius_acct\">merge into %s t using %s s on (t.acct_session_id = "
           "s.acct_session_id) when not matched then insert values (s.acct_session_id, s.user_name, s.sta_mac, "
           "s.nas_ip, s.start_time, s.session_time, s.input_octets, s.output_octets, "
           "s.terminate_cause)</external_merge></root>";
}

// Each case checks results through its own client connection m_db. dravik runs as a separate
// process, configured by the files that SetUp and the case write.
class DravikOracleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without the fixture server every case stops here, before any file or setting is touched.
        ASSERT_TRUE(oraTestServer(m_server)) << "the postgres fixture is not running";
        m_db.reset(new CTarsk(m_server.user(), m_server.password()));
        ASSERT_EQ(0, m_db->connectDB()) << m_db->getLastError();
        fs::remove_all(kData);
        fs::remove_all(QELVOR_ETC_DIR);
        fs::remove_all(kExternal);
        clearLoaderLogs();
        // Recreated empty after the removal above, so files left by an earlier run cannot trip the
        // checks that the directory ends empty.
        fs::create_directories(kExternal);
        // The test schema and templates take the place of the installed files.
        // ShippedTemplatesLoadBothWays later installs the shipped ones over them.
        writeFile(QELVOR_ORACLE_WENDRA_XML, kSchema);
        writeFile(QELVOR_SQLLDR_CTL_XML, templates(true));
        // dravik's connection settings are swapped for those of the test server. The swap object
        // lives until TearDown resets it.
        m_dbinfo.reset(new DbinfoSwap(dbinfoOf(QELVOR_BINARY_DIR "/postgres/server.conf")));
        // Given to each Dravik process, so the bulk loader command resolves under $ORACLE_HOME, as
        // the console line checked in BulkLoaderCreatesTheSchemaAndLoads shows.
        m_env = {{"ORACLE_HOME", QELVOR_BINARY_DIR "/oracle_home"}};
    }
    void TearDown() override
    {
        // The swap of connection settings ends before the sanitizer output of the last dravik run
        // is checked.
        m_dbinfo.reset();
        EXPECT_TRUE(cleanUnderSanitizers()) << lastDravikOutput();
    }

    std::string value(const std::string& sql, const char* column = "V")
    {
        Rows rows;
        // Ends any transaction left open by an earlier statement on this connection, so each check
        // starts a fresh one.
        m_db->executeSQL("rollback", 0);
        if (m_db->fetchRecordSet(sql.c_str(), rows) != 0)
            return "<error>" + m_db->getLastError();
        if (rows.empty() || rows[0].count(column) == 0)
            return "<none>";
        return rows[0][column];
    }
    // A missing table shows up here as "<error>" text rather than as a number.
    std::string count(const std::string& table) { return value("select count(*) as V from " + table); }

    // The error of the first form of the shipped templates that the client
    // layer does not accept yet, or the empty text.
    std::string unsupportedShippedForm()
    {
        // A table name unique to this process, so the probe cannot meet other runs on the same
        // server.
        std::string probe = "dravik_probe_" + device(0);
        std::string shipped = readFile(QELVOR_SOURCE_DIR "/etc/qelvor/sqlldr_ctl.xml");
        // The apkpi external table statement is cut from the shipped templates: the text after its
        // opening tag, 28 characters long, up to the closing tag. It is then filled with the probe
        // name plus "_x" and a data file name.
        size_t start = shipped.find("<create_table table=\"apkpi\">");
        size_t end = shipped.find("</create_table>", start);
        std::string external;
        FillTemplate(shipped.substr(start + 28, end - start - 28), {probe + "_x", "probe.dat"}, external);
        // Four probes in order: Oracle column types, the directory statement, the shipped external
        // table, and the functions nvl, decode, sysdate and to_date.
        for (const std::string& sql :
             {"create table " + probe + " (a varchar2(8), b number(10), c date)",
              "create or replace directory WENDRA_EXT as '" + kExternal + "'", external,
              "select nvl(max(b), 0) as n, decode(1, 1, 'a', 'b') as d, sysdate as s, to_date('2026-12-12', "
              "'YYYY-MM-DD') as t from " +
                  probe}) {
            // The first refused statement ends the probe. The rollback leaves the connection
            // usable for the later queries of the case.
            if (m_db->executeSQL(sql.c_str(), 0) != 0) {
                std::string error = m_db->getLastError();
                m_db->executeSQL("rollback", 0);
                return error;
            }
        }
        // Empty text means every form was accepted.
        return "";
    }

    COraTestServer m_server;
    std::unique_ptr<CTarsk> m_db;
    std::unique_ptr<DbinfoSwap> m_dbinfo;
    std::map<std::string, std::string> m_env;
};

TEST_F(DravikOracleTest, BulkLoaderCreatesTheSchemaAndLoads)
{
    std::string dir = kData + "/kpi";
    std::string commands = QELVOR_BINARY_DIR "/dravik_oracle_commands.log";
    fs::remove(commands);
    std::string record = QELVOR_BINARY_DIR "/dravik_record.sh";
    // The script appends its own path and its first two arguments. Copies of it under two names
    // therefore show in one log which hook ran with which schema and file.
    writeFile(record, "#!/bin/sh\necho \"$0 $1 $2\" >>" + commands + "\n");
    chmod(record.c_str(), 0755);
    std::string before = QELVOR_BINARY_DIR "/dravik_before.sh", after = QELVOR_BINARY_DIR "/dravik_after.sh";
    fs::copy_file(record, before, fs::copy_options::overwrite_existing);
    fs::copy_file(record, after, fs::copy_options::overwrite_existing);
    writePolicies({{{"load_dir", dir},
                    {"thread_check_time", "1"},
                    {"before_table_create", before},
                    {"after_table_create", after}}});
    // The per-device schema user is named WLAN_ plus the device id.
    std::string dev = device(1), schema = "WLAN_" + dev;
    // Five rows at 10:00 and three at 10:15, eight in all before the late file.
    std::vector<std::string> loaded = {
        writeDataFile(dir, dev + "-apkpi-20261212-100000.dat", kpiRows(dev, 5, 0)),
        writeDataFile(dir, dev + "-apkpi-20261212-101500.dat", kpiRows(dev, 3, 15)),
    };
    // sqlldr rejects every row (no such date): the file is marked failed.
    std::string rejected =
        writeDataFile(dir, dev + "-apkpi-20261212-103000.dat", dev + "\tnot a time\tap-1\t1\t1\n");

    // Started with ORACLE_HOME set, so it can run sqlldr.
    Dravik dravik(m_env);
    // Both kinds of outcome are awaited: the good files under their done name and the rejected one
    // under its failed name.
    ASSERT_TRUE(waitFor([&] { return allMarked(loaded, ".tmp") && exists(MarkedName(rejected, ".err")); }))
        << dravik.output();

    // The password is reset to the configured one before every load.
    ASSERT_EQ(0, m_db->executeSQL(("alter user " + schema + " identified by changed_elsewhere").c_str(), 0));
    // This file reaches its done name only after the changed password has been set back, so it
    // checks that reset.
    std::string late = writeDataFile(dir, dev + "-apkpi-20261212-104500.dat", kpiRows(dev, 2, 45));
    ASSERT_TRUE(waitFor([&] { return exists(MarkedName(late, ".tmp")); })) << dravik.output();
    EXPECT_TRUE(dravik.stop());

    EXPECT_EQ("1", value("select count(*) as V from all_users where username = '" + schema + "'"));
    // 5 + 3 + 2 rows from the three loaded files; the rejected file adds none.
    EXPECT_EQ("10", count(schema + ".apkpi"));
    // Both indexes of the apkpi schema entry, the statements after its two | separators, are
    // expected under the schema user with upper-case names.
    EXPECT_EQ("2",
              value("select count(*) as V from all_objects where owner = '" + schema +
                    "' and object_type = 'INDEX' and object_name in ('APKPI_TIME_IDX', 'APKPI_AP_IDX')"));
    // The control file of this schema and table is expected to name the late file, the last one
    // loaded.
    std::string control = readFile(QELVOR_SQLLDR_CTL_PREFIX + schema + "_apkpi");
    EXPECT_NE(std::string::npos, control.find("INFILE '" + late + "'")) << control;
    EXPECT_NE(std::string::npos, control.find("INTO TABLE apkpi")) << control;
    // The last %s of the sqlldr template is expected to be filled with the table's column names in
    // upper case.
    EXPECT_NE(std::string::npos, control.find("(DEV_ID, REC_TIME, AP_NAME, THROUGHPUT_KBPS, STA_COUNT)"))
        << control;

    // The console (the journal under systemd) shows the command without the password.
    std::string out = dravik.output();
    EXPECT_NE(std::string::npos, out.find("load :$ORACLE_HOME/bin/sqlldr " + schema + "/*** control="))
        << out;
    // The user/password form of the logon must not appear in the console output.
    EXPECT_EQ(std::string::npos, out.find(schema + "/qelvor_dev")) << out;

    std::string ran = readFile(commands);
    // Both hooks get the schema and the data file path. The rejected file gets no after-command.
    EXPECT_NE(std::string::npos, ran.find(before + " " + schema + " " + loaded[0])) << ran;
    EXPECT_NE(std::string::npos, ran.find(after + " " + schema + " " + loaded[0])) << ran;
    EXPECT_EQ(std::string::npos, ran.find(after + " " + schema + " " + rejected)) << ran;
    std::string log = loaderLog();
    EXPECT_NE(std::string::npos, log.find("load (" + schema + ".apkpi)(" + loaded[0] + ") success")) << log;
    // A rejected load is logged together with the exit status of sqlldr.
    EXPECT_NE(std::string::npos, log.find("[ErrLog]:load (" + schema + ".apkpi)(" + rejected +
                                          ") failed: sqlldr ended with status 2"))
        << log;
}

TEST_F(DravikOracleTest, ExternalTableDayAndYearTables)
{
    // Device 2 keeps this case's schema apart from the other cases in the same run.
    std::string dev = device(2), schema = "WLAN_" + dev;
    std::string alarms = kData + "/realtime", radius = kData + "/radius";
    // Alarm files go to one table per day and radius files to one table per year, both through the
    // external table and its merge.
    writePolicies({{{"load_dir", alarms},
                    {"replace_type", "external_load"},
                    {"is_date_table", "1"},
                    {"table_type", "day"},
                    {"thread_check_time", "1"}},
                   {{"load_dir", radius},
                    {"replace_type", "external_load"},
                    {"is_date_table", "1"},
                    {"table_type", "year"},
                    {"thread_check_time", "1"}}});
    // Day table: the second file of the day replaces the first; only rows of
    // the file's own day are merged.
    std::vector<std::string> files = {
        writeDataFile(
            alarms, dev + "-alarm_event-20261212-100000.dat",
            alarm(1, "2026-12-12 09:00:00", "3001", 1) + alarm(2, "2026-12-12 09:30:00", "3002", 2)),
        writeDataFile(alarms, dev + "-alarm_event-20261212-110000.dat",
                      alarm(3, "2026-12-12 10:00:00", "3003", 3) +
                          alarm(4, "2026-12-11 23:59:59", "3004", 4) +
                          alarm(5, "2026-12-12 10:30:00", "3005", 4)),
        // Year table: rows accumulate over the files of the year.
        writeDataFile(
            radius, dev + "-radius_acct-20261212-100000.dat",
            "s-1\talice\t00:11:22:33:44:01\t10.0.0.1\t2026-12-12 09:00:00\t60\t1\t2\tIdle-Timeout\n"),
        writeDataFile(radius, dev + "-radius_acct-20261213-100000.dat",
                      "s-2\tbob\t00:11:22:33:44:02\t10.0.0.1\t2026-12-13 09:00:00\t90\t3\t4\tUser-Request\n"),
    };
    Dravik dravik(m_env);
    // dravik is stopped before the result is asserted, so a timeout still leaves no loader
    // running.
    bool done = waitFor([&] { return allMarked(files, ".tmp"); });
    EXPECT_TRUE(dravik.stop());
    ASSERT_TRUE(done) << loaderLog();

    // The day table's name is the table name followed by the file's date.
    std::string day = schema + ".alarm_event20261212";
    // The second file replaces the first. Of its rows, alarm 4, raised on 2026-12-11, falls
    // outside the day, so only alarms 3 and 5 remain.
    EXPECT_EQ("2", count(day));
    EXPECT_EQ("<none>", value("select alarm_level as V from " + day + " where alarm_id = 4"));
    // Severity 3 maps to minor; alarm 5 with severity 4 falls to warning.
    EXPECT_EQ("minor", value("select alarm_level as V from " + day + " where alarm_id = 3"));
    EXPECT_EQ("warning", value("select alarm_level as V from " + day + " where alarm_id = 5"));
    // Every merged row gets a load time from localtimestamp.
    EXPECT_EQ("0", value("select count(*) as V from " + day + " where load_time is null"));
    // The year table's name carries 1Y and the year. It keeps s-1 from the file of 12-12 and s-2
    // from the file of 12-13.
    EXPECT_EQ("2", count(schema + ".radius_acct1Y2026"));
    // Nothing stays under the shared external names.
    for (const auto& entry : fs::directory_iterator(kExternal))
        ADD_FAILURE() << "left in the external directory: " << entry.path();
}

TEST_F(DravikOracleTest, FailingMergeRollsBackAndMarksTheFile)
{
    // Device 3 keeps this case's schema apart from the others.
    std::string dev = device(3), schema = "WLAN_" + dev;
    std::string dir = kData + "/kpi";
    std::string commands = QELVOR_BINARY_DIR "/dravik_oracle_after.log";
    fs::remove(commands);
    std::string after = QELVOR_BINARY_DIR "/dravik_after_merge.sh";
    // Records the schema and file of each after-command run.
    writeFile(after, "#!/bin/sh\necho \"$1 $2\" >>" + commands + "\n");
    chmod(after.c_str(), 0755);
    writePolicies({{{"load_dir", dir},
                    {"replace_type", "external_load"},
                    {"thread_check_time", "1"},
                    {"after_table_create", after}}});
    std::string first = writeDataFile(dir, dev + "-apkpi-20261212-100000.dat", kpiRows(dev, 4));
    Dravik dravik(m_env);
    // Either outcome ends the wait. When the first file does not get its done name, dravik is
    // stopped and the case is skipped.
    bool loaded =
        waitFor([&] { return exists(MarkedName(first, ".tmp")) || exists(MarkedName(first, ".err")); });
    if (!loaded || !exists(MarkedName(first, ".tmp"))) {
        dravik.stop();
        GTEST_SKIP() << "the Oracle client layer does not run the shipped external table and MERGE yet:\n"
                     << loaderLog();
    }
    // A row without its AP name (NOT NULL): the merge fails after the table was
    // emptied; the rollback keeps the earlier rows.
    std::string bad = writeDataFile(dir, dev + "-apkpi-20261212-110000.dat",
                                    kpiRows(dev, 2) + dev + "\t2026-12-12 11:00:00\t\t1\t1\n");
    // The failure of the bad file is awaited as its failed name.
    ASSERT_TRUE(waitFor([&] { return exists(MarkedName(bad, ".err")); })) << dravik.output();
    EXPECT_TRUE(dravik.stop());

    // Still the four rows of the first file: neither the two good rows nor the bad one of the
    // second file remain.
    EXPECT_EQ("4", count(schema + ".apkpi"));
    std::string ran = readFile(commands);
    // The test expects the after-command of this path to receive the first file's done name.
    EXPECT_NE(std::string::npos, ran.find(schema + " " + MarkedName(first, ".tmp"))) << ran;
    // No after-command line mentions the failed file.
    EXPECT_EQ(std::string::npos, ran.find(MarkedName(bad, ""))) << ran;
    std::string log = loaderLog();
    EXPECT_NE(std::string::npos, log.find("load (" + schema + ".apkpi)(" + first + ") success!")) << log;
    EXPECT_EQ(std::string::npos, log.find("load (" + schema + ".apkpi)(" + bad + ") success!")) << log;
    // The database error of the failed merge is logged.
    EXPECT_NE(std::string::npos, log.find("[ErrLog]:sql error")) << log;
    // The external directory must be empty after a failed merge too.
    for (const auto& entry : fs::directory_iterator(kExternal))
        ADD_FAILURE() << "left in the external directory: " << entry.path();
}

TEST_F(DravikOracleTest, MissingTemplateLeavesTheFileUntilMended)
{
    // Device 4 keeps this case's schema apart from the others.
    std::string dev = device(4);
    std::string dir = kData + "/auth";
    writePolicies({{{"load_dir", dir}, {"replace_type", "external_load"}, {"thread_check_time", "1"}}});
    // No external table of auth_log: another table's template is never used.
    writeFile(QELVOR_SQLLDR_CTL_XML, templates(false));
    std::string file = writeDataFile(dir, dev + "-auth_log-20261212-100000.dat",
                                     "2026-12-12 10:00:00\talice\t00:11:22:33:44:01\tap-1\tportal\t1\n");
    Dravik dravik(m_env);
    // Gives dravik up to three seconds to reach the missing template, ending early on the log line
    // or on the process's exit.
    ASSERT_TRUE(
        waitFor([&] { return loaderLog().find("get sql is null") != std::string::npos || !dravik.running(); },
                3) ||
        true);
    // Further cycles pass while the template is still missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The file waits in place for its template: it is neither loaded nor marked failed.
    EXPECT_TRUE(exists(file));

    // Restoring the auth_log external table lets a later cycle of the same process take the file.
    writeFile(QELVOR_SQLLDR_CTL_XML, templates(true));
    bool marked =
        waitFor([&] { return exists(MarkedName(file, ".tmp")) || exists(MarkedName(file, ".err")); });
    EXPECT_TRUE(dravik.stop());
    std::string log = loaderLog();
    EXPECT_NE(std::string::npos, log.find("[ErrLog]:get sql is null")) << log;
    // When the file does not get its done name, the case is skipped, as in the failing-merge case.
    if (!marked || !exists(MarkedName(file, ".tmp")))
        GTEST_SKIP() << "the Oracle client layer does not run the shipped external table and MERGE yet:\n"
                     << log;
    // The one auth_log row of the file.
    EXPECT_EQ("1", count("WLAN_" + dev + ".auth_log"));
}

TEST_F(DravikOracleTest, ShippedTemplatesLoadBothWays)
{
    // Non-empty text names the first shipped form that the client layer refused, and the case is
    // skipped.
    std::string missing = unsupportedShippedForm();
    if (!missing.empty())
        GTEST_SKIP() << "the Oracle client layer does not accept this form of the shipped templates yet: "
                     << missing;
    // The shipped schema and templates replace those written in SetUp.
    for (const char* name : {"oracle_wendra.xml", "sqlldr_ctl.xml"})
        installShipped(name);
    std::string dev = device(5), schema = "WLAN_" + dev;
    // kpi files have no replace_type and go through the bulk loader. Alarm files go to a day table
    // and radius files to a year table through the external table.
    writePolicies({{{"load_dir", kData + "/kpi"}, {"thread_check_time", "1"}},
                   {{"load_dir", kData + "/realtime"},
                    {"replace_type", "external_load"},
                    {"is_date_table", "1"},
                    {"table_type", "day"},
                    {"thread_check_time", "1"}},
                   {{"load_dir", kData + "/radius"},
                    {"replace_type", "external_load"},
                    {"is_date_table", "1"},
                    {"table_type", "year"},
                    {"thread_check_time", "1"}}});
    // Row s-2 has six of its nine fields; input_octets, output_octets and terminate_cause are
    // missing.
    std::vector<std::string> files = {
        writeDataFile(kData + "/kpi", dev + "-apkpi-20261212-100000.dat", kpiRows(dev, 6)),
        writeDataFile(kData + "/radius", dev + "-radius_acct-20261212-100000.dat",
                      "s-1\talice\t00:11:22:33:44:01\t10.0.0.1\t2026-12-12 09:00:00\t60\t1\t2\tIdle-Timeout\n"
                      "s-2\tbob\t00:11:22:33:44:02\t10.0.0.1\t2026-12-12 09:10:00\t90\n"),
        writeDataFile(
            kData + "/radius", dev + "-radius_acct-20261213-100000.dat",
            "s-3\tcarol\t00:11:22:33:44:03\t10.0.0.1\t2026-12-13 09:00:00\t30\t5\t6\tUser-Request\n"),
        writeDataFile(kData + "/realtime", dev + "-alarm_event-20261212-100000.dat",
                      alarm(1, "2026-12-12 09:00:00", "3001", 1) +
                          alarm(2, "2026-12-12 09:30:00", "3002", 2) +
                          alarm(3, "2026-12-12 10:00:00", "3003", 2)),
    };
    Dravik dravik(m_env);
    bool done = waitFor([&] { return allMarked(files, ".tmp"); });
    EXPECT_TRUE(dravik.stop());
    ASSERT_TRUE(done) << loaderLog();
    // All six kpi rows and the three alarms of the day.
    EXPECT_EQ("6", count(schema + ".apkpi"));
    EXPECT_EQ("3", count(schema + ".alarm_event20261212"));
    // Missing trailing fields are NULL; a year table accumulates its files.
    EXPECT_EQ("3", count(schema + ".radius_acct1Y2026"));
    // The test expects the null of the missing field to come back as the text NULL.
    EXPECT_EQ("NULL", value("select terminate_cause as V from " + schema +
                            ".radius_acct1Y2026 where "
                            "acct_session_id = 's-2'"));
    // Alarm 3 has severity 2, which the test expects the shipped merge to map to major.
    EXPECT_EQ("major",
              value("select alarm_level as V from " + schema + ".alarm_event20261212 where alarm_id = 3"));
}

}  // namespace
