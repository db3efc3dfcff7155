/*
 * Talks to a PostgreSQL server through libpq: opens a connection from a connection string, runs
 * statements, and turns each failed statement into a raised failure that names the server. A
 * statement is sent first and its results are then read through NextResult, so that one place can
 * bound the wait for an answer. LastResult reads a statement's results to their end, which libpq
 * requires before the next one may be sent; batches do the same per chunk in pipeline mode. When
 * an answer stays out too long, the connection is closed and its pointer set to null, and later
 * calls must cope with that. PgTransaction brackets such calls and rolls back on destruction
 * unless Commit succeeded.
 */
#include "host/servers/postgres/PgConnection.h"

#include <openssl/evp.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "Failure.h"

namespace symlib::team {
namespace {

// The settings of a connection string that this code looks at. Of the password it keeps only that
// one was given, so the text cannot slip into a description or a message.
struct ConninfoParts {
    std::string host, hostaddr, port, dbname, user, targetSessionAttrs;
    bool password = false;
};

// Splits a connection string with libpq's own parser, so both the key=value and the URI form work.
// The parser fills in no defaults: a setting missing from the string stays empty here, even if
// libpq would later take it from the environment. Raises when the string does not parse.
ConninfoParts ParseConninfo(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        std::string message = error ? error : "out of memory";
        // The text is libpq's allocation, so it goes back through PQfreemem, after the copy above.
        if (error) PQfreemem(error);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        Raise(FailureNumber::InvalidProcedureCall, kTeamSource,
              "The server's connection string does not parse: " + message);
    }
    ConninfoParts parts;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        // A null value marks a setting the string does not mention; building a std::string from it
        // would be undefined.
        if (!o->val) continue;
        const std::string key = o->keyword;
        if (key == "host")
            parts.host = o->val;
        else if (key == "hostaddr")
            parts.hostaddr = o->val;
        else if (key == "port")
            parts.port = o->val;
        else if (key == "dbname")
            parts.dbname = o->val;
        else if (key == "user")
            parts.user = o->val;
        else if (key == "target_session_attrs")
            parts.targetSessionAttrs = o->val;
        else if (key == "password")
            parts.password = true;
    }
    PQconninfoFree(options);
    return parts;
}

// Takes off the line end libpq puts on its messages, so that they can stand inside a sentence.
std::string Trimmed(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace

// Builds the server's name for messages from host, port, dbname and user, leaving out empty ones:
// "host=db1 dbname=lib" for a string without port and user. The password is not among them.
std::string DescribeServer(const std::string& conninfo) {
    const ConninfoParts parts = ParseConninfo(conninfo);
    std::string text;
    auto add = [&](const char* key, const std::string& value) {
        if (value.empty()) return;
        if (!text.empty()) text += ' ';
        text += key;
        text += '=';
        text += value;
    };
    add("host", parts.host.empty() ? parts.hostaddr : parts.host);
    add("port", parts.port);
    add("dbname", parts.dbname);
    add("user", parts.user);
    return text.empty() ? "the default server" : text;
}

bool ConninfoHasPassword(const std::string& conninfo) { return ParseConninfo(conninfo).password; }

// A comma in the host setting means libpq tries several servers in turn: "db1,db2" gives true,
// "db1" false. hostaddr counts only when host is empty.
bool ConninfoHasSeveralHosts(const std::string& conninfo) {
    const ConninfoParts parts = ParseConninfo(conninfo);
    return (parts.host.empty() ? parts.hostaddr : parts.host).find(',') != std::string::npos;
}

// Makes a 16-digit hex id from the first 8 bytes of a SHA-256 over host, port and dbname as the
// string spells them. User and password do not enter, so strings that differ only there share an
// id.
std::string ServerId(const std::string& conninfo) {
    const ConninfoParts parts = ParseConninfo(conninfo);
    // The zero bytes keep the fields apart: without them port "1" with dbname "23" and port "12"
    // with dbname "3" would give the same key.
    const std::string key = (parts.host.empty() ? parts.hostaddr : parts.host) + '\0' + parts.port +
                            '\0' + parts.dbname;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* const hex = "0123456789abcdef";
    std::string id;
    for (unsigned int i = 0; i < 8 && i < length; ++i) {
        // High half of the byte first: 0xA7 becomes "a7".
        id += hex[digest[i] >> 4];
        id += hex[digest[i] & 0xF];
    }
    return id;
}

// Reads a value in text form. Text that does not start with a number, or a number too large for 64
// bits, leaves 0, so the caller cannot tell these from a real 0; digits before other text count,
// "12x" giving 12.
int64_t PgResult::Integer(int row, int column) const {
    const std::string_view text = Value(row, column);
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The description is made first, so a string that does not parse raises before any connection is
// tried. In the arrays a later entry beats an earlier one, and the order of the pushes below is
// therefore what decides precedence.
PgConnection::PgConnection(const std::string& conninfo, PgTarget target)
    : m_description(DescribeServer(conninfo)) {
    // Defaults first: the connection string, expanded next, overrides them;
    // a writer's need of the primary comes after it.
    const std::string timeout = std::to_string(kConnectTimeoutSeconds);
    const ConninfoParts parts = ParseConninfo(conninfo);
    const bool list = ConninfoHasSeveralHosts(conninfo);
    const std::string& asked = parts.targetSessionAttrs;
    // The override applies to a list of hosts when the string does not itself ask for a writable
    // server. With "host=a,b target_session_attrs=any" a writer would otherwise settle on
    // whichever host answers first, perhaps a standby.
    const bool writerOverride =
        list && target == PgTarget::Writer && asked != "read-write" && asked != "primary";
    std::vector<const char*> keys, values;
    // A reader takes a standby when one is reachable and any other server otherwise; a
    // target_session_attrs in the string still wins, as it is expanded later.
    if (list && target == PgTarget::Reader) {
        keys.push_back("target_session_attrs");
        values.push_back("prefer-standby");
    }
    // A parameter passed here would beat the environment variable, so the default is given only
    // when the user has not set one.
    if (!std::getenv("PGCONNECT_TIMEOUT")) {
        keys.push_back("connect_timeout");
        values.push_back(timeout.c_str());
    }
    // An idle connection whose peer has vanished is noticed after about 30 + 3 * 10 = 60 s.
    for (const auto& [key, value] : {std::pair{"keepalives", "1"},
                                     {"keepalives_idle", "30"},
                                     {"keepalives_interval", "10"},
                                     {"keepalives_count", "3"}}) {
        keys.push_back(key);
        values.push_back(value);
    }
    // The last argument of PQconnectdbParams, 1, makes libpq expand this dbname as a whole
    // connection string rather than take it as a database name.
    keys.push_back("dbname");
    values.push_back(conninfo.c_str());
    if (writerOverride) {
        keys.push_back("target_session_attrs");
        values.push_back("read-write");
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    m_conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!m_conn) Raise(FailureNumber::OutOfMemory, kTeamSource, "No memory for a connection");
    // libpq hands back an object even when connecting failed. It must be freed here, since the
    // destructor does not run for a constructor that throws, and its message must be copied before
    // that.
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const std::string message = Trimmed(PQerrorMessage(m_conn));
        PQfinish(m_conn);
        m_conn = nullptr;
        Raise(FailureNumber::AutomationError, kTeamSource,
              "Cannot connect to the team library server (" + m_description + "): " + message +
                  ". Check that the server runs and the connection string is right.");
    }
    // Only the statements' own messages matter; notices are not shown.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
}

// The answer comes in text form, where a boolean is "t" or "f".
bool PgConnection::InRecovery() {
    return Exec("SELECT pg_is_in_recovery()", {}, "Asking whether the server is a standby")
               .Value(0, 0) == "t";
}

// Asks the live connection for the timeout in effect, which may come from the string, the
// environment or the default above. Gives 0 for no limit and also when there is no connection; a
// setting of 1 gives 2.
std::chrono::seconds PgConnection::ConnectTimeout() const {
    int seconds = 0;
    if (PQconninfoOption* options = m_conn ? PQconninfo(m_conn) : nullptr) {
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (o->val && std::string_view(o->keyword) == "connect_timeout")
                seconds = std::atoi(o->val);
        PQconninfoFree(options);
    }
    // libpq waits at least 2 s for any timeout it is given.
    return std::chrono::seconds(seconds > 0 ? std::max(seconds, 2) : 0);
}

// The pointer is null once NextResult has given the connection up, which already freed it.
PgConnection::~PgConnection() {
    if (m_conn) PQfinish(m_conn);
}

// Prefers the result's own message and falls back on the connection's, as a failed send has no
// result. The result is borrowed: the caller's PgResult still holds it.
void PgConnection::Fail(const std::string& what, PGresult* result) const {
    std::string message;
    if (result) message = Trimmed(PQresultErrorMessage(result));
    if (message.empty() && m_conn) message = Trimmed(PQerrorMessage(m_conn));
    Raise(FailureNumber::AutomationError, kTeamSource,
          (what.empty() ? std::string("A statement") : what) +
              " failed on the team library server (" + m_description + "): " + message);
}

namespace {

// The parallel arrays libpq wants for a statement's parameters. The value pointers point into the
// given PgParams, which must outlive the send. A null pointer stands for SQL NULL, unlike an empty
// string; libpq uses the lengths only for binary values.
struct ParamArrays {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    explicit ParamArrays(const std::vector<PgParam>& params) {
        for (const PgParam& p : params) {
            values.push_back(p.null ? nullptr : p.value.c_str());
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
    }
};

// A query that finds no rows still succeeds with PGRES_TUPLES_OK; an empty statement has a status
// of its own and counts as failed.
bool Succeeded(PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

// Sends one statement with its parameters apart from the SQL text, the server inferring their
// types. This protocol takes a single command per call; several go through ExecScript.
PgResult PgConnection::Exec(const std::string& sql, const std::vector<PgParam>& params,
                            const std::string& what, bool binaryResult) {
    const ParamArrays arrays(params);
    if (!m_conn || !PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                      arrays.values.data(), arrays.lengths.data(),
                                      arrays.formats.data(), binaryResult ? 1 : 0))
        Fail(what);
    PgResult result(LastResult(what));
    if (!result.get() || !Succeeded(result.get())) Fail(what, result.get());
    return result;
}

// The simple query protocol lets the text hold several statements separated by semicolons, but no
// parameters. The server stops at the first one that fails, and LastResult keeps that failure.
void PgConnection::ExecScript(const char* sql, const std::string& what) {
    if (!m_conn || !PQsendQuery(m_conn, sql)) Fail(what);
    PgResult result(LastResult(what));
    if (!result.get() || !Succeeded(result.get())) Fail(what, result.get());
}

// Gives the next result, or null at the end of a statement's results. With an answer timeout set,
// it polls the socket until PQgetResult can return without blocking; with 0 it simply blocks. The
// timeout is in milliseconds and bounds each silence, not the whole answer: every arrival of data
// starts it anew.
PGresult* PgConnection::NextResult(const std::string& what) {
    while (m_answerTimeout.count() > 0 && PQisBusy(m_conn)) {
        pollfd fd{PQsocket(m_conn), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(m_answerTimeout.count()));
        // A signal is no answer and no failure; the wait starts again in full.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // A server that stopped answering: the connection is given up.
            PQfinish(m_conn);
            m_conn = nullptr;
            m_gaveUp = true;
            // Rounded up to whole seconds for the message: 1500 ms reads as 2 s.
            Raise(FailureNumber::AutomationError, kTeamSource,
                  (what.empty() ? std::string("A statement") : what) +
                      " got no answer from the team library server (" + m_description +
                      ") within " + std::to_string((m_answerTimeout.count() + 999) / 1000) +
                      " s; the connection was given up.");
        }
        if (!PQconsumeInput(m_conn)) break;  // PQgetResult reports the failure
    }
    return PQgetResult(m_conn);
}

// Reads up to the closing null, which leaves the connection ready for another statement. Keeps the
// first failed result, or the last one when none failed, and frees the others; the caller owns
// what is returned, which is null if nothing came.
PGresult* PgConnection::LastResult(const std::string& what) {
    PGresult* kept = nullptr;
    while (PGresult* result = NextResult(what)) {
        if (kept && !Succeeded(kept)) {
            PQclear(result);
            continue;
        }
        if (kept) PQclear(kept);
        kept = result;
        // COPY is not used here; a COPY state would never end the results.
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) break;
    }
    return kept;
}

// Prepares a statement once per connection and remembers its name. The name alone is compared, so
// one name must stand for one SQL text. It is noted only after success, so a refused statement is
// tried again next time; PostgreSQL keeps prepared statements through a rollback, so the list
// stays true.
void PgConnection::Prepare(const std::string& name, const std::string& sql, int parameters,
                           const std::string& what) {
    if (std::find(m_prepared.begin(), m_prepared.end(), name) != m_prepared.end()) return;
    if (!m_conn || !PQsendPrepare(m_conn, name.c_str(), sql.c_str(), parameters, nullptr))
        Fail(what);
    PgResult prepared(LastResult(what));
    if (!prepared.get() || !Succeeded(prepared.get())) Fail(what, prepared.get());
    m_prepared.push_back(name);
}

// Runs one statement for many rows without a round trip for each. Rows go out in chunks, each
// closed by a sync: 600 rows make chunks of 256, 256 and 88. Outside a transaction every chunk
// commits by itself, so a caller that needs all or nothing must open one first.
void PgConnection::ExecBatch(const std::string& name, const std::string& sql,
                             const std::vector<std::vector<PgParam>>& rows,
                             const std::string& what) {
    if (rows.empty()) return;
    // Must come before pipeline mode, as Prepare waits for its own answer without sending a sync.
    // The first row sets the parameter count.
    if (!m_stateless) Prepare(name, sql, static_cast<int>(rows.front().size()), what);
    // Chunks small enough that neither side's socket buffer fills while the
    // other still writes: blocking sends cannot deadlock.
    constexpr size_t kChunk = 256;
    if (!PQenterPipelineMode(m_conn)) Fail(what);
    std::string failure;
    for (size_t start = 0; start < rows.size(); start += kChunk) {
        const size_t end = std::min(rows.size(), start + kChunk);
        for (size_t i = start; i < end; ++i) {
            const ParamArrays arrays(rows[i]);
            const int count = static_cast<int>(rows[i].size());
            const bool sent =
                m_stateless
                    ? PQsendQueryParams(m_conn, sql.c_str(), count, nullptr, arrays.values.data(),
                                        arrays.lengths.data(), arrays.formats.data(), 0)
                    : PQsendQueryPrepared(m_conn, name.c_str(), count, arrays.values.data(),
                                          arrays.lengths.data(), arrays.formats.data(), 0);
            if (!sent) {
                PQexitPipelineMode(m_conn);
                Fail(what);
            }
        }
        if (!PQpipelineSync(m_conn)) {
            PQexitPipelineMode(m_conn);
            Fail(what);
        }
        for (size_t i = start; i < end; ++i) {
            PGresult* result = NextResult(what);
            if (!result) break;
            const ExecStatusType status = PQresultStatus(result);
            // After one statement fails, the server skips the rest up to the sync and reports them
            // as aborted. Those say nothing of the cause, so the first real message is kept.
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK &&
                status != PGRES_PIPELINE_ABORTED && failure.empty()) {
                failure = PQresultErrorMessage(result);
                if (failure.empty()) failure = "the server gave no reason";
            }
            // A null closes each statement's results and must be read before the next statement's
            // can be fetched.
            PQclear(result);
            while (PGresult* rest = NextResult(what)) PQclear(rest);
        }
        // The sync's own result closes the chunk.
        while (PGresult* result = NextResult(what)) {
            const bool sync = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
            PQclear(result);
            if (sync) break;
        }
        // Checked after the sync, so the failed chunk's answers are read before pipeline mode is
        // left; later chunks are not sent.
        if (!failure.empty()) break;
    }
    PQexitPipelineMode(m_conn);
    if (!failure.empty()) {
        while (!failure.empty() && (failure.back() == '\n' || failure.back() == ' '))
            failure.pop_back();
        Raise(FailureNumber::AutomationError, kTeamSource,
              (what.empty() ? std::string("A statement") : what) +
                  " failed on the team library server (" + m_description + "): " + failure);
    }
}

// Runs a named statement, preparing it on first use. On a stateless connection no name is relied
// on and the SQL text goes along each time.
PgResult PgConnection::ExecPrepared(const std::string& name, const std::string& sql,
                                    const std::vector<PgParam>& params, const std::string& what,
                                    bool binaryResult) {
    if (m_stateless) return Exec(sql, params, what, binaryResult);
    Prepare(name, sql, static_cast<int>(params.size()), what);
    const ParamArrays arrays(params);
    if (!PQsendQueryPrepared(m_conn, name.c_str(), static_cast<int>(params.size()),
                             arrays.values.data(), arrays.lengths.data(), arrays.formats.data(),
                             binaryResult ? 1 : 0))
        Fail(what);
    PgResult result(LastResult(what));
    if (!result.get() || !Succeeded(result.get())) Fail(what, result.get());
    return result;
}

PgTransaction::PgTransaction(PgConnection& connection) : m_connection(connection) {
    m_connection.Exec("BEGIN", {}, "Starting a transaction");
}

PgTransaction::PgTransaction(PgConnection& connection, const std::string& begin)
    : m_connection(connection) {
    // A throwing constructor gets no destructor call, so the rollback has to happen here; the
    // first failure is the one passed on.
    try {
        m_connection.ExecScript(begin.c_str(), "Starting a transaction");
    } catch (...) {
        // A setting refused after the BEGIN leaves the transaction open.
        try {
            if (m_connection.Ok())
                m_connection.Exec("ROLLBACK", {}, "Rolling back the transaction");
        } catch (...) {
            // The connection is gone: so is the transaction.
        }
        throw;
    }
}

// Rolls back what was not committed. Nothing may escape, as an exception leaving a destructor ends
// the program.
PgTransaction::~PgTransaction() {
    if (m_done || !m_connection.Ok()) return;
    try {
        m_connection.Exec("ROLLBACK", {}, "Rolling back the transaction");
    } catch (...) {
        // The connection is gone: so is the transaction.
    }
}

// The flag is set only once COMMIT has succeeded; if it raises, the destructor still sends a
// ROLLBACK, which PostgreSQL answers with a mere warning when no transaction is open.
void PgTransaction::Commit() {
    m_connection.Exec("COMMIT", {}, "Committing the transaction");
    m_done = true;
}

}  // namespace symlib::team
