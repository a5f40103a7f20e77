/*
 * Tags the tab-separated records of a memory file with whether the user named by each record's
 * checksum has a local prefix, using a prefix set loaded from a CSV file. A background thread
 * started by init polls, every CHECK_PERIOD seconds, the EnterpriseUser table's checksum and the
 * stat stamps of the prefix and city files, and reloads only what changed. Each reload builds a
 * new container and swaps it in under a lock: m_lockA guards the prefix set and city map, m_lockB
 * the enterprise users. The database connection is made lazily in OpenDB and its backend chosen by
 * the configured type; the destructor stops and joins the thread before freeing it.
 */
#include "ostrel/tourlocaluser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Format.h"
#include "common/frame.h"
#include "common/qoe_center_log.h"
#include "mervo/RwIni.h"
#include "mervo/crc32.h"
#include "ostrel/csvparser.h"
#include "tarsk/tarsk.h"

// Each message carries the module name and the source line of the call.
#define TOUR_LOG(level, ...) g_loger("tourlocaluser", __LINE__, level, __VA_ARGS__)

namespace {

// Tagged records are written in pieces of about this many bytes.
const size_t OUTPUT_CHUNK = 64 * 1024;

// A whole field of decimal digits that fits 32 bits.
bool parseUInt32(std::string_view text, unsigned int* out)
{
    // Ten digits are at most 9999999999, which fits the 64-bit accumulator; the range check below
    // then refuses, for example, "4294967296".
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    unsigned long long value = 0;
    for (char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFull)
        return false;
    *out = static_cast<unsigned int>(value);
    return true;
}

// The lines of a stream, read in large blocks.
class RecordLines {
public:
    explicit RecordLines(std::istream& in) : m_in(in), m_block(64 * 1024) {}

    // Reads one line (without its LF) of at most MAX_RECORD_LINE bytes; the
    // rest of a longer line is skipped and tooLong set. False at the end of
    // the input.
    bool Next(std::string& line, bool& tooLong)
    {
        line.clear();
        tooLong = false;
        bool any = false;
        for (;;) {
            // The buffered bytes are refilled only once used up; an empty input gives false, while
            // a last line without LF is still returned as a line.
            if (m_pos == m_end && !fill())
                return any;
            any = true;
            const char* start = m_block.data() + m_pos;
            const char* lf = static_cast<const char*>(memchr(start, '\n', m_end - m_pos));
            const size_t len = lf != nullptr ? size_t(lf - start) : m_end - m_pos;
            // Bytes beyond the limit are dropped but still consumed, so the next call starts after
            // this line's LF.
            const size_t room = TourLocalUser::MAX_RECORD_LINE - line.size();
            if (len > room)
                tooLong = true;
            line.append(start, std::min(len, room));
            m_pos += len;
            if (lf != nullptr) {
                ++m_pos;
                return true;
            }
        }
    }

private:
    bool fill()
    {
        // A short read at end of input is normal; gcount tells how much of the block is valid.
        m_in.read(m_block.data(), static_cast<std::streamsize>(m_block.size()));
        m_pos = 0;
        m_end = static_cast<size_t>(m_in.gcount());
        return m_end > 0;
    }

    std::istream& m_in;
    std::vector<char> m_block;
    size_t m_pos = 0, m_end = 0;
};

// Splits at tabs into views of line; runs of tabs count as one separator and
// empty fields vanish.
void splitTabs(std::string_view line, std::vector<std::string_view>& fields)
{
    // The views point into line, so they stay valid only until the caller reads the next line into
    // it.
    fields.clear();
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t tab = line.find('\t', pos);
        const size_t end = tab == std::string_view::npos ? line.size() : tab;
        // Only non-empty pieces are kept: "a\t\tb\t" gives "a" and "b".
        if (end > pos)
            fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
}

// A column of a row, whatever the case of its name (MySQL gives the names as
// written, the Oracle backend in upper case).
std::string column(const std::map<std::string, std::string>& row, const char* lower, const char* upper)
{
    auto it = row.find(lower);
    if (it == row.end())
        it = row.find(upper);
    return it == row.end() ? std::string() : it->second;
}

}  // namespace

bool TourLocalUser::FileStamp::operator==(const FileStamp& o) const
{
    // Nanosecond mtime, size and inode are all compared, so an edit within the same second or a
    // file replaced by rename still counts as a change.
    return valid == o.valid && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           size == o.size && ino == o.ino;
}

TourLocalUser::TourLocalUser(const TourSources& sources)
    : m_sources(sources),
      m_prefix{{0, 13}, {1, 14}, {2, 15}, {3, 18}},
      m_pSql(nullptr),
      m_thread(),
      m_threadStarted(false),
      m_stop(false),
      m_checksum(0)
{
}

TourLocalUser::~TourLocalUser()
{
    // m_stop makes running() false, so the thread leaves its loop within about a second; it is
    // joined before m_pSql is freed because it uses that connection.
    m_stop = true;
    WaitExit();
    delete m_pSql;
}

int TourLocalUser::init()
{
    // The result is 1 on every path; a call while the thread runs starts no second one.
    if (m_threadStarted)
        return 1;
    const int rc = pthread_create(&m_thread, nullptr, check_thread, this);
    if (rc != 0) {
        TOUR_LOG(2, "creat thread failed");
        m_threadStarted = false;
        return 1;
    }
    m_threadStarted = true;
    return 1;
}

void TourLocalUser::WaitExit()
{
    if (!m_threadStarted)
        return;
    pthread_join(m_thread, nullptr);
    m_threadStarted = false;
}

bool TourLocalUser::running() const
{
    return g_nMainRun != 0 && !m_stop;
}

void* TourLocalUser::check_thread(void* self)
{
    TourLocalUser* me = static_cast<TourLocalUser*>(self);
    TOUR_LOG(-1, "in check 0x%08x\n", static_cast<unsigned int>(reinterpret_cast<uintptr_t>(self)));
    while (me->running()) {
        me->checkCycle();
        // Sleep in short steps, so that a stop is noticed within a second.
        for (int i = 0; i < CHECK_PERIOD && me->running(); ++i)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return nullptr;
}

void TourLocalUser::checkCycle()
{
    TOUR_LOG(-1, "in while\n");
    const unsigned int c = GetTableCheckSum("EnterpriseUser");
    // Zero is also what GetTableCheckSum returns on failure, so a failed query never triggers a
    // reload; since m_checksum starts at 0, the first readable checksum always loads the users.
    if (c != 0 && c != m_checksum) {
        m_checksum = c;
        GetEnterpriseUser();
    }
    // The stamp is stored before the reload, so a failed reload is not retried until the file
    // changes again.
    if (fileChanged(m_sources.prefixList, m_prefixStamp) && Update() == 0)
        TOUR_LOG(0, "not updated");
    if (fileChanged(m_sources.cityFile, m_cityStamp) && updateCityCRC() != 0)
        TOUR_LOG(0, "not updated");
}

bool TourLocalUser::fileChanged(const std::string& path, FileStamp& stamp)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        TOUR_LOG(2, "%s stat faild:", path.c_str());
        return false;
    }
    FileStamp now;
    now.valid = true;
    now.mtime = st.st_mtim;
    now.size = st.st_size;
    now.ino = st.st_ino;
    if (now == stamp)
        return false;
    stamp = now;
    return true;
}

int TourLocalUser::Update()
{
    TOUR_LOG(-1, "in update\n");
    return LoadConfig(m_sources.prefixList) ? 1 : 0;
}

int TourLocalUser::LoadConfig(std::string path)
{
    TOUR_LOG(-1, "in loadconfig\n");
    if (path.empty()) {
        TOUR_LOG(2, "path is null");
        return 0;
    }
    // The new set is built apart and swapped in whole: records tagged while
    // the file is read see the old list, never a part of the new one.
    std::set<std::string> prefixes;
    CSVParser parser;
    // When the file cannot be opened, the prefix set is emptied, so every user reads as not local
    // until a later load succeeds.
    if (parser.init(path) == 0) {
        TOUR_LOG(2, "CsvParser init failed");
        std::lock_guard<std::mutex> lock(m_lockA);
        m_localPrefix.clear();
        return 0;
    }
    // Only the first column counts; empty prefixes are dropped and duplicates merge in the set.
    while (parser.has_more_rows() && parser.get_next_row() == 1) {
        if (parser.get_column_size() == 0) {
            TOUR_LOG(2, "CSV file invalid colum %u err", parser.get_column_size());
            continue;
        }
        std::string prefix = parser.get_column_by_id(0);
        if (!prefix.empty())
            prefixes.insert(prefix);
    }
    parser.close();
    {
        std::lock_guard<std::mutex> lock(m_lockA);
        // The old set is freed after the lock is released, when prefixes goes out of scope.
        m_localPrefix.swap(prefixes);
    }
    TOUR_LOG(0, "LoadConfig finished\n");
    return 1;
}

std::string TourLocalUser::GetUserName(unsigned int user_crc)
{
    assert(user_crc && "user_crc");
    // The shift leaves 0 to 3, each a key of m_prefix; at() would throw std::out_of_range for any
    // other.
    const int lead = m_prefix.at(static_cast<int>(user_crc >> 30));
    // For 0x40000005 the top bits give 1, so the lead is 14 and the low 30 bits give 5:
    // "14000000005".
    return Format("%02d%09u", lead, user_crc & 0x3FFFFFFFu);
}

int TourLocalUser::isLocalUser(std::string name)
{
    // Longer names are cut to the seven-character prefix; a name of exactly seven characters is
    // logged too but looked up unchanged.
    if (name.size() > 7)
        name.resize(7);
    else
        TOUR_LOG(2, "user_name is wrong");
    std::lock_guard<std::mutex> lock(m_lockA);
    return m_localPrefix.count(name) != 0 ? 1 : 0;
}

int TourLocalUser::ParseMemfile(std::string src, std::string dst)
{
    TOUR_LOG(-1, "+++++++++++\n");
    std::ifstream in(src, std::ios::in | std::ios::binary);
    // dst is created or emptied even when src cannot be opened.
    std::ofstream out(dst, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!in.is_open() || !out.is_open()) {
        TOUR_LOG(2, "ParseMemfile cannot open %s", !in.is_open() ? src.c_str() : dst.c_str());
        return 0;
    }
    std::string line, tagged;
    std::vector<std::string_view> fields;
    RecordLines lines(in);
    bool tooLong = false;
    long n = 1;
    while (out && lines.Next(line, tooLong)) {
        splitTabs(line, fields);
        // Lines over MAX_RECORD_LINE or with a field count other than RECORD_FIELDS are skipped,
        // so the output holds only whole records; n still counts them for the log.
        if (tooLong || fields.size() != RECORD_FIELDS) {
            TOUR_LOG(3, "file %s line %ld not correct, ignore it", src.c_str(), n);
            ++n;
            continue;
        }
        ++n;
        // A checksum that is not a 32-bit decimal number names no user.
        unsigned int user_crc = 0;
        // A checksum that fails to parse is treated like a literal 0 and tagged TAG_NO_USER.
        if (!parseUInt32(fields[1], &user_crc)) {
            TOUR_LOG(2, "file %s line %ld user checksum not a number", src.c_str(), n - 1);
            user_crc = 0;
        }
        const int tag = user_crc == 0 ? TAG_NO_USER : isLocalUser(GetUserName(user_crc));
        // Fields are rejoined with single tabs, so "a\t\tb" comes out as "a\tb\t" followed by the
        // tag.
        for (std::string_view field : fields) {
            tagged.append(field);
            tagged.push_back('\t');
        }
        tagged.append(std::to_string(tag));
        tagged.push_back('\n');
        if (tagged.size() >= OUTPUT_CHUNK) {
            out.write(tagged.data(), static_cast<std::streamsize>(tagged.size()));
            tagged.clear();
        }
    }
    // Writes the last partial chunk, which may be empty.
    out.write(tagged.data(), static_cast<std::streamsize>(tagged.size()));
    out.close();
    // close flushes the stream; the check covers any earlier write failure as well.
    if (!out) {
        TOUR_LOG(2, "ParseMemfile write %s failed", dst.c_str());
        return 0;
    }
    TOUR_LOG(0, "ParseMemfile finished");
    return 1;
}

int TourLocalUser::GetCityCRC(std::map<std::string, std::string>& out, int refresh)
{
    // A reload failure leaves the old map in place, and 0 is returned either way.
    if (refresh != 0)
        updateCityCRC();
    std::lock_guard<std::mutex> lock(m_lockA);
    out = m_cityCrc;
    return 0;
}

int TourLocalUser::updateCityCRC()
{
    CRwIni ini;
    if (ini.Load(m_sources.cityFile.c_str()) != 0 || !ini.IsLoadOk()) {
        TOUR_LOG(2, "load file %s err", m_sources.cityFile.c_str());
        return -1;
    }
    std::map<std::string, std::string> cities;
    for (const std::string& section : ini.GetSections()) {
        // A section "abc" with city "x" becomes key "WLAN_abc" mapped to the CRC text of "/x/".
        const std::string key = "WLAN_" + section;
        const std::string city = std::string("/") + ini.GetString(section.c_str(), "city") + "/";
        cities[key] = GetCRCString(city);
        TOUR_LOG(-1, "dbname (%s) city (%s)\n", key.c_str(), city.c_str());
    }
    std::lock_guard<std::mutex> lock(m_lockA);
    m_cityCrc.swap(cities);
    return 0;
}

std::string TourLocalUser::GetCRCString(const std::string& text)
{
    TOUR_LOG(-1, "string (%s)\n", text.c_str());
    const unsigned int c = qelvor_crc32(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                                        static_cast<int>(text.size()));
    TOUR_LOG(-1, "string (%s) crc is (%u)\n", text.c_str(), c);
    // The checksum is given as unsigned decimal text.
    return Format("%u", c);
}

int TourLocalUser::GetDBType()
{
    // Any other type, including the empty value before OpenDB has filled m_auth, counts as not
    // MySQL.
    return m_auth.dbtype == "mysql" ? 0 : 1;
}

unsigned int TourLocalUser::GetTableCheckSum(const char* table)
{
    // Only names passing ULIT::isIdentifier are put into the SQL text; others give 0, the same
    // result as a failure.
    if (table == nullptr || !ULIT::isIdentifier(table))
        return 0;
    // The connection comes first: it tells which database product answers.
    if (OpenDB() != 0)
        return 0;
    const bool mysql = GetDBType() == 0;
    // MySQL reports a checksum of the table's content; the other backend reports the row count.
    const std::string sql = mysql ? Format("checksum table %s", table)
                                  : Format("select count(*) as COUNT from %s.%s", DBNAME, table);
    std::vector<std::map<std::string, std::string> > rows;
    if (m_pSql->fetchRecordSet(sql.c_str(), rows) != 0 || rows.empty())
        return 0;
    // An absent column yields empty text, which strtoul turns into 0, the failure value.
    const std::string value = column(rows[0], mysql ? "Checksum" : "COUNT", mysql ? "CHECKSUM" : "count");
    return static_cast<unsigned int>(strtoul(value.c_str(), nullptr, 10));
}

int TourLocalUser::GetEnterpriseUser()
{
    TOUR_LOG(-1, "in GetEnterpriseUser\n");
    if (OpenDB() != 0) {
        TOUR_LOG(2, "open database failed");
        return 0;
    }
    std::vector<std::map<std::string, std::string> > rows;
    if (m_pSql->fetchRecordSet("select crc, name from EnterpriseUser", rows) != 0) {
        TOUR_LOG(2, "execute sqlcmd failed");
        return 0;
    }
    // The table is the whole truth: the map is rebuilt, so removed users go.
    std::map<unsigned int, std::string> users;
    for (const auto& row : rows) {
        unsigned int crc = 0;
        // Rows whose crc is missing, non-numeric or 0 are skipped; for a repeated crc the last row
        // wins.
        if (!parseUInt32(column(row, "crc", "CRC"), &crc) || crc == 0)
            continue;
        users[crc] = column(row, "name", "NAME");
    }
    {
        std::lock_guard<std::mutex> lock(m_lockB);
        m_enterpriseUser.swap(users);
    }
    TOUR_LOG(0, "GetEnterpriseUser finished");
    return 1;
}

std::map<unsigned int, std::string> TourLocalUser::GetEnterpriseUsers()
{
    std::lock_guard<std::mutex> lock(m_lockB);
    // Returns a copy, so callers read it without holding the lock.
    return m_enterpriseUser;
}

int TourLocalUser::OpenDB()
{
    // The client is created once; m_auth is filled only here, and "oci8" or "oracle" selects
    // CTarsk, any other type CMysqlBase.
    if (m_pSql == nullptr) {
        CDBInfo dbinfo(m_sources.dbinfo.c_str());
        if (!dbinfo.readConfig()) {
            TOUR_LOG(2, "dbinfo.readConfig() error.");
            return -1;
        }
        m_auth = MYSQLAUTH();
        m_auth.host = dbinfo.getHost();
        m_auth.port = static_cast<uint32_t>(dbinfo.getPort());
        m_auth.user = dbinfo.getUser();
        m_auth.password = dbinfo.getPsw();
        m_auth.dbname = dbinfo.getDBName();
        m_auth.dbtype = dbinfo.getDBType();
        m_auth.set_password = dbinfo.getNewUserPassword();
        TOUR_LOG(0, "current db is %s", m_auth.dbtype.c_str());
        if (m_auth.dbtype == "oci8" || m_auth.dbtype == "oracle")
            m_pSql = new CTarsk(m_auth.user, m_auth.password);
        else
            m_pSql = new CMysqlBase(&m_auth, CMysqlBase::BUILDER);
    }

    const bool alive = m_pSql->isDBAlive();
    if (!alive) {
        TOUR_LOG(-1, "\nmSql is not alive\n");
        // Reconnects only when the existing connection is down.
        if (m_pSql->connectDB() != 0) {
            TOUR_LOG(2, "connectDB db err reason %s", m_pSql->getLastError().c_str());
            return -1;
        }
    }
    // The database is selected on every call, so a reconnect always ends up on DBNAME.
    if (m_pSql->changeDB(DBNAME, m_auth.set_password.c_str()) != 0) {
        TOUR_LOG(2, "changeDB db err reason %s", m_pSql->getLastError().c_str());
        return -1;
    }
    TOUR_LOG(0, alive ? "changed database: %s" : "changed database not open: %s", DBNAME);
    return 0;
}

void TourLocalUser::CloseDB()
{
    // Only the connection is closed; the client object stays, so the next OpenDB reconnects with
    // it.
    if (m_pSql != nullptr)
        m_pSql->closeDB();
}
