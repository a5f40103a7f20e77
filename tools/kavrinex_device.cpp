// kavrinex-device: a device of the sync protocol on the command line. It
// uploads files to the sync server or fetches a configuration file from it,
// for operators and for tests.
#include "tools/device_client.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Exit codes.
constexpr int kExitConfirmed = 0;
constexpr int kExitRefused = 1;
constexpr int kExitFailed = 2;
constexpr int kExitBadArguments = 3;

// Files above this size show their progress on a terminal.
constexpr uint64_t kProgressThreshold = 10ull * 1024 * 1024;

// Printed to standard output by main for --help or -h; the per-file result lines it describes go
// to standard output and every error message goes to standard error.
const char kUsage[] =
    "Usage:\n"
    "  kavrinex-device --host H --port P --dev-id HEX --password PW [--version TEXT]\n"
    "                  [--realtime] [--name N --ip A --city C] upload [--type T] FILE...\n"
    "  kavrinex-device --host H --port P --dev-id HEX --password PW [...]\n"
    "                  fetch NAME [--md5 HEX] --out PATH\n"
    "  kavrinex-device --help\n"
    "\n"
    "Acts as a network device towards the kavrinex sync server: authenticates with the\n"
    "device id and the sync password, then uploads files or fetches a configuration file.\n"
    "\n"
    "Options:\n"
    "  --host H        server name or IPv4 address\n"
    "  --port P        server TCP port (the server's default is 8199)\n"
    "  --dev-id HEX    device id, 1 to 8 hexadecimal digits, not 0\n"
    "  --password PW   the sync password (at most 63 characters)\n"
    "  --version TEXT  client version text (default \"Brenlow Kavrinex Client WLAN3.6\")\n"
    "  --realtime      announce the device's real-time channel instead of its\n"
    "                  configuration channel\n"
    "  --name N, --ip A, --city C\n"
    "                  device name, own address and location (at most 63, 15, 63 characters)\n"
    "\n"
    "upload [--type T] FILE...\n"
    "  Uploads each FILE under its base name without a trailing \".dat\" (the server adds\n"
    "  it; 1 to 127 characters are left) with file type T:\n"
    "  0 or 1 accfg, 2 kpi (default), 3 ostrel, 4 radius, 5 auth, 6 realtime, 7 auth_realtime.\n"
    "  Prints one line per file with its size and result: \"stored\", \"already held\"\n"
    "  (the server has it and it was skipped), \"refused\", or the failure. Files over\n"
    "  10 MB show their progress when standard error is a terminal.\n"
    "\n"
    "fetch NAME [--md5 HEX] --out PATH\n"
    "  Asks for the configuration file NAME, giving the MD5 (32 hexadecimal digits) of\n"
    "  the copy held, if any. A file sent by the server is checked against its MD5 and\n"
    "  written to PATH; an up-to-date copy leaves PATH untouched.\n"
    "\n"
    "Exit status:\n"
    "  0  every file confirmed (stored, already held, received or up to date)\n"
    "  1  refused by the server (authentication, a chunk, or no such file to fetch)\n"
    "  2  connection or protocol failure, or a local read or write failure during the transfer\n"
    "  3  bad arguments\n";

// Filled by parse_arguments. Only the fields of the chosen command are used afterwards: files and
// file_type for upload, and fetch_name, md5 and out for fetch. md5 stays empty without --md5 and
// is upper-cased once parsing succeeds.
struct Arguments {
    std::string host;
    int port = 0;
    DeviceIdentity identity;
    std::string command;  // "upload" or "fetch"
    uint32_t file_type = 2;
    std::vector<std::string> files;
    std::string fetch_name;
    std::string md5;
    std::string out;
    bool help = false;
};

// Accepts only an unsigned number of at most 10 characters that strtoul reads entirely. A leading
// sign is refused because strtoul would turn "-1" into a huge value. Example: "65536" with max
// 65535 fails and "8199" gives 8199. value is left unchanged on failure.
bool parse_number(const std::string& text, int base, unsigned long max, unsigned long* value)
{
    if (text.empty() || text.size() > 10 || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *value = v;
    return true;
}

// Also true for the empty string, so callers check the length separately.
bool is_hex(const std::string& text)
{
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Text after the last '/', or the whole path when there is none, so "/var/x/a.dat" gives "a.dat".
// Used only for the names printed in the result lines.
std::string base_name(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the command line into args; returns an error text, empty when it is valid.
std::string parse_arguments(int argc, char** argv, Arguments* args)
{
    // Words are read left to right. Global options may come before or after the command word.
    // --type, --md5 and --out are recognised only after their command word has been seen, and
    // before it they are reported as unknown options.
    std::vector<std::string> words(argv + 1, argv + argc);
    bool have_dev_id = false;
    bool have_password = false;
    bool have_md5 = false;
    for (size_t i = 0; i < words.size(); i++) {
        std::string word = words[i];
        std::string value;
        bool inline_value = false;
        // A long option may carry its value after '=', as in --port=8199. The split is at the
        // first '=', so the value itself may contain '='.
        if (word.compare(0, 2, "--") == 0 && word.find('=') != std::string::npos) {
            value = word.substr(word.find('=') + 1);
            word = word.substr(0, word.find('='));
            inline_value = true;
        }
        // Yields the inline value, or consumes the next word by advancing the loop index, so an
        // option's value is never read again as a command or file.
        auto take = [&](std::string* out) {
            if (inline_value) {
                *out = value;
                return true;
            }
            if (i + 1 >= words.size())
                return false;
            *out = words[++i];
            return true;
        };
        // Returns the error text, or empty when the value was taken and has at most max
        // characters.
        auto text_option = [&](std::string* out, size_t max) -> std::string {
            if (!take(out))
                return word + " needs a value";
            if (out->size() > max)
                return word + " is longer than " + std::to_string(max) + " characters";
            return "";
        };
        std::string error;
        unsigned long number = 0;
        // --help only sets a flag and parsing goes on, so a bad word anywhere still yields an
        // error instead of the help text.
        if (word == "--help" || word == "-h") {
            args->help = true;
        } else if (word == "--host") {
            if (!take(&args->host) || args->host.empty())
                error = "--host needs a value";
        } else if (word == "--port") {
            // On failure number is still 0, but the error returned below ends parsing, so the
            // stored 0 is never used.
            if (!take(&value) || !parse_number(value, 10, 65535, &number) || number == 0)
                error = "--port needs a number from 1 to 65535";
            args->port = (int)number;
        } else if (word == "--dev-id") {
            // is_hex runs before strtoul, so a "0x" prefix is refused even though base 16 would
            // accept it. The 8-digit cap keeps the value within 0xFFFFFFFF.
            if (!take(&value) || value.empty() || value.size() > 8 || !is_hex(value) ||
                !parse_number(value, 16, 0xFFFFFFFFul, &number) || number == 0)
                error = "--dev-id needs 1 to 8 hexadecimal digits, not 0";
            args->identity.dev_id = (uint32_t)number;
            have_dev_id = true;
        } else if (word == "--password") {
            error = text_option(&args->identity.sync_pwd, 63);
            have_password = true;
        } else if (word == "--version") {
            error = text_option(&args->identity.version, 63);
        } else if (word == "--realtime" && !inline_value) {
            args->identity.realtime = true;
        } else if (word == "--name") {
            error = text_option(&args->identity.dev_name, 63);
        } else if (word == "--ip") {
            error = text_option(&args->identity.local_ip, 15);
        } else if (word == "--city") {
            error = text_option(&args->identity.city, 63);
        } else if (word == "--type" && args->command == "upload") {
            if (!take(&value) || !parse_number(value, 10, 7, &number))
                error = "--type needs a file type from 0 to 7";
            args->file_type = (uint32_t)number;
        } else if (word == "--md5" && args->command == "fetch") {
            if (!take(&args->md5) || args->md5.size() != 32 || !is_hex(args->md5))
                error = "--md5 needs 32 hexadecimal digits";
            have_md5 = true;
        } else if (word == "--out" && args->command == "fetch") {
            if (!take(&args->out) || args->out.empty())
                error = "--out needs a path";
        } else if (word.compare(0, 1, "-") == 0 && word != "-") {
            error = "unknown option " + word;
        } else if (args->command.empty()) {
            if (word != "upload" && word != "fetch")
                error = "unknown command " + word;
            args->command = word;
        } else if (args->command == "upload") {
            args->files.push_back(word);
        } else if (args->fetch_name.empty()) {
            args->fetch_name = word;
        } else {
            error = "fetch takes one file name";
        }
        if (!error.empty())
            return error;
    }
    if (args->help)
        return "";
    // Required options are checked after the loop, so they may appear in any order.
    if (args->host.empty() || args->port == 0 || !have_dev_id || !have_password)
        return "--host, --port, --dev-id and --password are required";
    if (args->command.empty())
        return "a command is required: upload or fetch";
    if (args->command == "upload") {
        if (args->files.empty())
            return "upload needs at least one file";
        // Each file is checked here, before main connects, so a bad name or an unreadable path
        // ends with exit code 3 and nothing is sent.
        for (const std::string& file : args->files) {
            std::string name = UploadNameOf(file);
            if (name.empty() || name.size() > 127)
                return file + ": the file name must have 1 to 127 characters besides a trailing \".dat\"";
            struct stat st;
            if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(file.c_str(), R_OK) != 0)
                return file + ": not a readable file";
        }
    } else {
        if (args->fetch_name.empty() || args->fetch_name.size() > 127)
            return "fetch needs a file name of 1 to 127 characters";
        if (args->out.empty())
            return "fetch needs --out PATH";
    }
    // The loop has already checked md5 as 32 hexadecimal digits.
    if (have_md5) {
        for (char& c : args->md5)
            c = (char)toupper((unsigned char)c);  // the server's MD5 texts are upper case
    }
    return "";
}

// The leading carriage return makes each call redraw the same terminal line. Example: done
// 5,242,880 of total 20,971,520 prints 25%.
void show_progress(const std::string& name, uint64_t done, uint64_t total)
{
    // total is the size when the upload began; a file emptied since then has 0.
    int percent = total > 0 ? (int)(done * 100 / total) : 100;
    fprintf(stderr, "\r%s: %3d%% (%llu of %llu bytes)", name.c_str(), percent, (unsigned long long)done,
            (unsigned long long)total);
    fflush(stderr);
}

int upload_files(DeviceSession& session, const Arguments& args)
{
    // Progress is drawn only when standard error is a terminal, so redirected output gets no
    // progress lines.
    bool terminal = isatty(STDERR_FILENO) == 1;
    // Stored and held leave status alone, while each refusal or failure overwrites it. The code
    // returned is therefore that of the last file that was not confirmed.
    int status = kExitConfirmed;
    for (size_t i = 0; i < args.files.size(); i++) {
        const std::string& path = args.files[i];
        std::string name = base_name(path);
        struct stat st;
        // The size is read again for the result line and the progress threshold. A file that
        // vanished since parsing reports 0 bytes.
        uint64_t size = stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
        ProgressFn progress = nullptr;
        // The threshold is 10,485,760 bytes. The lambda holds name by reference, which stays valid
        // because progress is used only during this iteration's UploadFile call.
        if (terminal && size > kProgressThreshold)
            progress = [&name](uint64_t done, uint64_t total) { show_progress(name, done, total); };

        UploadOutcome outcome = session.UploadFile(path, UploadNameOf(path), args.file_type, progress);
        const char* result = "";
        switch (outcome) {
            case UploadOutcome::Stored:
                result = "stored";
                break;
            case UploadOutcome::Held:
                result = "already held";
                break;
            case UploadOutcome::Refused:
                result = "refused";
                status = kExitRefused;
                break;
            case UploadOutcome::ReadFailed:
            case UploadOutcome::Failed:
                result = "failed";
                status = kExitFailed;
                break;
        }
        // The carriage return and "\033[K" clear the progress line on standard error before the
        // result line is printed.
        if (progress)
            fprintf(stderr, "\r\033[K");  // clear the progress line
        if (outcome == UploadOutcome::Refused || outcome == UploadOutcome::ReadFailed ||
            outcome == UploadOutcome::Failed)
            printf("%s: %llu bytes %s: %s\n", name.c_str(), (unsigned long long)size, result,
                   session.LastError().c_str());
        else
            printf("%s: %llu bytes %s\n", name.c_str(), (unsigned long long)size, result);
        fflush(stdout);
        // After a lost connection no later upload is tried. The remaining files are listed as not
        // sent, and status keeps the code set for this file.
        if (!session.IsConnected()) {
            for (size_t j = i + 1; j < args.files.size(); j++)
                printf("%s: not sent\n", base_name(args.files[j]).c_str());
            break;
        }
    }
    return status;
}

int fetch_file(DeviceSession& session, const Arguments& args)
{
    // Received data goes to a side file that replaces PATH only when it is whole.
    std::string part = args.out + ".part";
    // The side file is opened before anything is requested, so a local file problem ends the run
    // without contacting the server.
    FILE* file = fopen(part.c_str(), "wb");
    if (!file) {
        printf("%s: cannot write %s: %s\n", args.fetch_name.c_str(), part.c_str(), strerror(errno));
        return kExitFailed;
    }
    uint64_t size = 0;
    std::string write_error;
    // Counts the bytes written. On a short write it stores the reason in write_error and returns
    // false, and size then leaves out the failed chunk.
    auto sink = [&](const char* data, size_t len) {
        if (len > 0 && fwrite(data, 1, len, file) != len) {
            write_error = "write " + part + ": " + strerror(errno);
            return false;
        }
        size += len;
        return true;
    };
    FetchOutcome outcome = session.FetchFile(args.fetch_name, args.md5, sink);
    // fclose flushes buffered data, so a write failure may first show here. An error already
    // recorded by the sink is kept.
    if (fclose(file) != 0 && write_error.empty())
        write_error = "write " + part + ": " + strerror(errno);
    // The side file replaces PATH only when the whole file arrived and was written; rename
    // replaces an existing file at PATH.
    if (outcome == FetchOutcome::Received && write_error.empty() &&
        rename(part.c_str(), args.out.c_str()) != 0)
        write_error = "rename to " + args.out + ": " + strerror(errno);
    // Every other case removes the side file, including Current, for which fopen has already
    // created an empty one.
    if (outcome != FetchOutcome::Received || !write_error.empty())
        unlink(part.c_str());

    const char* name = args.fetch_name.c_str();
    switch (outcome) {
        case FetchOutcome::Current:
            // Current without a held MD5 means the server has no such file, which counts as a
            // refusal. With an MD5 it means the held copy matches.
            if (args.md5.empty()) {
                printf("%s: not available on the server\n", name);
                return kExitRefused;
            }
            printf("%s: up to date\n", name);
            return kExitConfirmed;
        case FetchOutcome::Received:
            if (!write_error.empty()) {
                printf("%s: %llu bytes failed: %s\n", name, (unsigned long long)size, write_error.c_str());
                return kExitFailed;
            }
            printf("%s: %llu bytes received into %s\n", name, (unsigned long long)size, args.out.c_str());
            return kExitConfirmed;
        case FetchOutcome::Rejected:
        case FetchOutcome::Failed:
            // A local write error, when there is one, is printed instead of the session's last
            // error.
            printf("%s: failed: %s\n", name,
                   write_error.empty() ? session.LastError().c_str() : write_error.c_str());
            return kExitFailed;
    }
    // Reached only by an outcome value outside the cases above.
    return kExitFailed;
}

// Gives the text for a refusal code returned by Authenticate; any code other than the two named
// gives "unknown result".
const char* auth_refusal(int result)
{
    switch (result) {
        case AUTH_BAD_VERSION:
            return "client version not supported";
        case AUTH_BAD_PASSWORD:
            return "wrong sync password";
    }
    return "unknown result";
}

}  // namespace

// Order: parse, help, connect, authenticate, run the command, finish and close. Each failing step
// before the command returns its own exit code directly.
int main(int argc, char** argv)
{
    Arguments args;
    std::string error = parse_arguments(argc, argv, &args);
    if (!error.empty()) {
        fprintf(stderr, "kavrinex-device: %s (see --help)\n", error.c_str());
        return kExitBadArguments;
    }
    if (args.help) {
        fputs(kUsage, stdout);
        return kExitConfirmed;
    }

    DeviceSession session;
    if (session.Connect(args.host, args.port) != 0) {
        fprintf(stderr, "kavrinex-device: %s\n", session.LastError().c_str());
        return kExitFailed;
    }
    int auth = session.Authenticate(args.identity);
    // A negative result is a connection or protocol failure. Any other value besides AUTH_ACCEPTED
    // is a refusal by the server.
    if (auth < 0) {
        fprintf(stderr, "kavrinex-device: authentication failed: %s\n", session.LastError().c_str());
        return kExitFailed;
    }
    if (auth != AUTH_ACCEPTED) {
        fprintf(stderr, "kavrinex-device: authentication refused (result %d): %s\n", auth,
                auth_refusal(auth));
        return kExitRefused;
    }

    int status = args.command == "upload" ? upload_files(session, args) : fetch_file(session, args);
    // Finish runs only on a live connection. Its failure lowers only a confirmed status, so an
    // earlier refusal or failure code is kept.
    if (session.IsConnected() && session.Finish() != 0 && status == kExitConfirmed) {
        fprintf(stderr, "kavrinex-device: %s\n", session.LastError().c_str());
        status = kExitFailed;
    }
    session.Close();
    return status;
}
