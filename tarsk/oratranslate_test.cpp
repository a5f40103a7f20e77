// The translation table on its own: which form a statement has, and the text the
// server gets. Blanks are compared collapsed; what the server makes of the text
// is tested against PostgreSQL in tarsk_test.
#include "tarsk/oratranslate.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Splits on whitespace with operator>> and joins the words with single spaces, so layout
// differences vanish but a space inside a token's neighbourhood stays: "VARCHAR2(64 )" reads as
// the words "VARCHAR2(64" and ")" and comes back as "VARCHAR2(64 )", which is why the expectations
// keep that space. Empty or all-blank text gives "".
std::string collapse(const std::string& text)
{
    std::istringstream in(text);
    std::string word, out;
    while (in >> word)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// Compares only the rewritten sql. The form is not checked here, so tests that care about it call
// oraTranslate directly.
std::string translated(const std::string& sql)
{
    return collapse(oraTranslate(sql).sql);
}

// The expected expansion of SYSDATE: the statement's timestamp truncated to whole seconds and cast
// to oracle.date.
const char kSysdate[] =
    "pg_catalog.date_trunc('second', pg_catalog.statement_timestamp()::pg_catalog.timestamp)::oracle.date";

// postgres is a std::string so that expected texts can be built by concatenation with kSysdate.
struct Case {
    const char* oracle;
    std::string postgres;
};

// Worked numbers from the cases below: NUMBER(*,0) takes precision 38, giving numeric(38,0); the
// default '' becomes NULL; BITMAP is dropped from an index; the index name loses its schema while
// the indexed table keeps WLAN_1.
TEST(OraTranslateTest, OracleDdlTakesPostgresTypesAndLosesStorageClauses)
{
    const Case cases[] = {
        {"create table kpi (id NUMBER(10) not null, rate number(5,2), total NUMBER, n NUMBER(*,0))",
         "create table kpi (id numeric(10) not null, rate numeric(5,2), total numeric, n numeric(38,0))"},
        {"create table t (name VARCHAR2(64 BYTE), s NVARCHAR2(10 CHAR), d DATE default SYSDATE)",
         "create table t (name VARCHAR2(64 ), s NVARCHAR2(10 ), d DATE default " + std::string(kSysdate) +
             ")"},
        {"create table t (c CLOB, b BLOB, r RAW(16), l LONG RAW, f BINARY_DOUBLE)",
         "create table t (c text, b bytea, r bytea, l bytea, f double precision)"},
        {"CREATE TABLE t (id NUMBER, CONSTRAINT pk_t PRIMARY KEY (id) USING INDEX TABLESPACE idx_ts) "
         "TABLESPACE users PCTFREE 10 INITRANS 2 STORAGE (INITIAL 64K NEXT 1M) NOLOGGING",
         "CREATE TABLE t (id numeric, CONSTRAINT pk_t PRIMARY KEY (id) )"},
        {"create unique index WLAN_1.kpi_idx on WLAN_1.kpi (day, id) tablespace idx compute statistics",
         "create unique index kpi_idx on WLAN_1.kpi (day, id)"},
        {"create bitmap index kpi_b on kpi (ap)", "create index kpi_b on kpi (ap)"},
        {"alter table kpi add (note VARCHAR2(100) default '')",
         "alter table kpi add (note VARCHAR2(100) default NULL)"},
        // A column named like a type keeps its name.
        {"create table t (number NUMBER, raw CLOB)", "create table t (number numeric, raw text)"},
    };
    // Each case must also be classified as Ddl, not only rewritten.
    for (const Case& c : cases) {
        COraStatement s = oraTranslate(c.oracle);
        EXPECT_EQ(COraForm::Ddl, s.form) << c.oracle;
        EXPECT_EQ(c.postgres, collapse(s.sql)) << c.oracle;
    }
}

// Bounds are kept or replaced by size. 999999999999999999999999999 (27 digits) and
// -99999999999999999999 (20 digits) do not fit in 64 bits and become NO MAXVALUE and NO MINVALUE.
// 9223372036854775807 is exactly the largest signed 64-bit value and stays. NOORDER and ORDER
// vanish, and NOCACHE becomes CACHE 1.
TEST(OraTranslateTest, SequenceOptionsTakePostgresSpelling)
{
    const Case cases[] = {
        {"create sequence s start with 1 increment by 1 minvalue 1 maxvalue 999999999999999999999999999 "
         "nocache nocycle noorder",
         "create sequence s start with 1 increment by 1 minvalue 1 NO MAXVALUE CACHE 1 NO CYCLE"},
        {"CREATE SEQUENCE WLAN_1.seq_kpi NOMINVALUE NOMAXVALUE CACHE 20 CYCLE ORDER",
         "CREATE SEQUENCE WLAN_1.seq_kpi NO MINVALUE NO MAXVALUE CACHE 20 CYCLE"},
        {"create sequence s increment by -1 minvalue -99999999999999999999 maxvalue 9223372036854775807",
         "create sequence s increment by -1 NO MINVALUE maxvalue 9223372036854775807"},
        {"alter sequence s nocache", "alter sequence s CACHE 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.postgres, translated(c.oracle)) << c.oracle;
}

// The rownum bound is turned into a row count. "< N" gives LIMIT N-1, so "< 2" gives LIMIT 1 and
// "< 4" gives LIMIT 3, while "<= N" gives LIMIT N. The condition is removed together with the AND
// that joined it, whichever side it was on. x'' shows that only a bare '' counts as NULL.
TEST(OraTranslateTest, QueriesAndDmlGetOracleMeaning)
{
    const Case cases[] = {
        {"select nvl(name, '') from t where a = ''", "select nvl(name, NULL) from t where a = NULL"},
        {"insert into t (id, d) values (seq.nextval, sysdate)",
         "insert into t (id, d) values (nextval('seq'), " + std::string(kSysdate) + ")"},
        {"select W.seq.currval, systimestamp from dual",
         "select currval('W.seq'), pg_catalog.statement_timestamp() from dual"},
        {"select x'' from dual", "select x'' from dual"},
        {"select a from t minus select a from u", "select a from t EXCEPT select a from u"},
        // ROWNUM as a condition becomes a LIMIT of its own query.
        {"select * from t where rownum < 2 ", "select * from t LIMIT 1"},
        {"select * from t where a > 3 and rownum <= 10", "select * from t where a > 3 LIMIT 10"},
        {"select * from t where rownum <= 10 and a > 3", "select * from t where a > 3 LIMIT 10"},
        {"select * from t where rownum = 1", "select * from t LIMIT 1"},
        {"select * from (select a from t order by a desc) where rownum <= 10",
         "select * from (select a from t order by a desc) ora_q1 LIMIT 10"},
        {"select count(*) as COUNT from ( select * from t where rownum < 2 )",
         "select count(*) as COUNT from ( select * from t LIMIT 1 ) ora_q1"},
        {"select * from (select * from t order by a) x, (select 1 from dual) where rownum < 4",
         "select * from (select * from t order by a) x, (select 1 from dual) ora_q1 LIMIT 3"},
        // Other uses number the rows; a condition before ORDER BY or under OR stays
        // a row number (and the server refuses it), as a LIMIT would mean otherwise.
        {"select rownum as rn, a from t", "select (row_number() over ()) as rn, a from t"},
        {"select a from t where rownum < 5 order by a",
         "select a from t where (row_number() over ()) < 5 order by a"},
        {"select a from t where a = 1 or rownum < 5",
         "select a from t where a = 1 or (row_number() over ()) < 5"},
        // A sub-query that has a name keeps it.
        {"select * from (select a from t) s where s.a = 1",
         "select * from (select a from t) s where s.a = 1"},
    };
    // The third ROWNUM case shows that only the unnamed sub-query takes ora_q1, while the one
    // named x keeps its name.
    for (const Case& c : cases)
        EXPECT_EQ(c.postgres, translated(c.oracle)) << c.oracle;
    // A query wrapped in parentheses is still recognised as a Query.
    EXPECT_EQ(COraForm::Query, oraTranslate("select 1 from dual").form);
    EXPECT_EQ(COraForm::Query, oraTranslate("(select 1 from dual)").form);
    EXPECT_EQ(COraForm::Dml, oraTranslate("insert into t values (1)").form);
}

// Two behaviours are shown. In the second case the WHERE of each WHEN clause is moved up as "AND
// (condition)" before THEN. In the third case the target's schema-qualified name W.T is removed
// from the SET column even though the statement also gives it the alias x.
TEST(OraTranslateTest, MergeLosesTargetQualifiersAndMovesWhenConditions)
{
    const Case cases[] = {
        {"MERGE INTO W.kpi t USING W.kpi_external s ON (t.id = s.id) "
         "WHEN MATCHED THEN UPDATE SET t.name = s.name, t.cnt = t.cnt + s.cnt "
         "WHEN NOT MATCHED THEN INSERT (t.id, t.name, t.cnt) VALUES (s.id, s.name, s.cnt)",
         "MERGE INTO W.kpi t USING W.kpi_external s ON (t.id = s.id) "
         "WHEN MATCHED THEN UPDATE SET name = s.name, cnt = t.cnt + s.cnt "
         "WHEN NOT MATCHED THEN INSERT (id, name, cnt) VALUES (s.id, s.name, s.cnt)"},
        {"merge into kpi using (select 1 id, 'a' name from dual) on (kpi.id = 1) "
         "when matched then update set kpi.name = 'b' where kpi.name <> 'b' "
         "when not matched then insert (kpi.id, kpi.name) values (1, 'a') where 1 = 1",
         "merge into kpi using (select 1 id, 'a' name from dual) ora_q1 on (kpi.id = 1) "
         "when matched AND (kpi.name <> 'b') then update set name = 'b' "
         "when not matched AND (1 = 1) then insert (id, name) values (1, 'a')"},
        {"merge into W.T x using (select a from s) y on (x.a = y.a) when matched then update set "
         "W.T.b = (select max(b) from u where u.a = y.a)",
         "merge into W.T x using (select a from s) y on (x.a = y.a) when matched then update set "
         "b = (select max(b) from u where u.a = y.a)"},
    };
    for (const Case& c : cases) {
        COraStatement s = oraTranslate(c.oracle);
        EXPECT_EQ(COraForm::Dml, s.form);
        EXPECT_EQ(c.postgres, collapse(s.sql)) << c.oracle;
    }
}

// How the access parameters are read: X'09' gives a tab terminator, LRTRIM gives Trim::Both, and
// UNLIMITED gives -1. INTEGER EXTERNAL(10) and CHAR(300) give maximum lengths of 10 and 300, and a
// field with no type keeps -1. Column types go through oraTranslateType, so NUMBER(10) becomes
// numeric(10) while VARCHAR2(300) stays as written.
TEST(OraTranslateTest, ExternalTableAccessParameters)
{
    COraStatement s = oraTranslate(
        "create table W.kpi_external (id NUMBER(10), name VARCHAR2(300), day DATE, note varchar2(10))\n"
        "organization external (type oracle_loader default directory ext_dir\n"
        "  access parameters (records delimited by newline badfile 'kpi.bad' nologfile skip 1\n"
        "    fields terminated by X'09' optionally enclosed by '\"' lrtrim\n"
        "    missing field values are null reject rows with all null fields\n"
        "    (id integer external(10), name char(300), day char(14) date_format date mask \"YYYYMMDDHH24MISS\",\n"
        "     note))\n"
        "  location ('0012AB34-kpi-00000000-000000.dat'))\nreject limit unlimited parallel");
    ASSERT_EQ(COraForm::CreateExternalTable, s.form);
    // The name keeps its schema prefix as written.
    EXPECT_EQ("W.kpi_external", s.name);
    const COraExternal& e = s.external;
    ASSERT_EQ(4u, e.columns.size());
    EXPECT_EQ("id", e.columns[0].name);
    EXPECT_EQ("numeric(10)", e.columns[0].type);
    EXPECT_EQ("VARCHAR2(300)", e.columns[1].type);
    EXPECT_EQ("ext_dir", e.directory);
    EXPECT_EQ("0012AB34-kpi-00000000-000000.dat", e.location);
    EXPECT_EQ('\t', e.terminator);
    EXPECT_EQ('"', e.enclosure);
    EXPECT_EQ(COraExternal::Trim::Both, e.trim);
    EXPECT_TRUE(e.missingFieldsNull);
    EXPECT_TRUE(e.rejectAllNull);
    EXPECT_EQ(1, e.skip);
    EXPECT_EQ(-1, e.rejectLimit);
    ASSERT_EQ(4u, e.fields.size());
    EXPECT_EQ(10, e.fields[0].maxLength);
    EXPECT_EQ(300, e.fields[1].maxLength);
    EXPECT_EQ("YYYYMMDDHH24MISS", e.fields[2].mask);
    EXPECT_EQ("note", e.fields[3].name);
    EXPECT_EQ(-1, e.fields[3].maxLength);

    // Without access parameters: tab-separated, no field list, reject limit 0.
    s = oraTranslate(
        "create table t_ext (a number, \"B c\" varchar2(5)) organization external (default directory d "
        "location ('f.dat')) reject limit 7");
    ASSERT_EQ(COraForm::CreateExternalTable, s.form);
    // A quoted column name keeps its quotes.
    EXPECT_EQ("\"B c\"", s.external.columns[1].name);
    EXPECT_EQ(7, s.external.rejectLimit);
    EXPECT_FALSE(s.external.missingFieldsNull);
    EXPECT_TRUE(s.external.fields.empty());
    // With no REJECT LIMIT clause at all, the limit stays at its default of 0.
    EXPECT_EQ(0, oraTranslate("create table t_ext (a number) organization external (default directory d "
                              "location ('f.dat'))")
                     .external.rejectLimit);
}

}  // namespace
