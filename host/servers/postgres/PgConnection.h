#pragma once
// A thin owner of one libpq connection. Every statement goes out with bound
// parameters (PQexecParams / prepared statements): text from outside never
// becomes part of a statement's text. Failures are raised with source
// kTeamSource and say what failed on which server; a password never appears
// in them (the server is named by host, port, database and user only).

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace symlib::team {

// The source of every failure the team library raises.
inline constexpr const char* kTeamSource = "symlib.team";

// The connection string's parts that name the server, without any password:
// "host=H port=P dbname=D user=U" (parts the string leaves out are left
// out). Raises 5 when conninfo does not parse.
std::string DescribeServer(const std::string& conninfo);
// True when the connection string carries a password itself. Passwords
// belong in libpq's own places (~/.pgpass, PGPASSFILE, PGPASSWORD), never on
// a command line where every user of the machine can read them.
bool ConninfoHasPassword(const std::string& conninfo);
// A stable name of the server (host, port and database, not the user) for
// folder names: 16 lower-case hex digits.
std::string ServerId(const std::string& conninfo);

// One parameter: text, bytes (sent in binary), or SQL NULL.
struct PgParam {
    static PgParam Text(std::string text) { return PgParam{std::move(text), false, false}; }
    static PgParam Bytes(std::string bytes) { return PgParam{std::move(bytes), true, false}; }
    static PgParam Null() { return PgParam{{}, false, true}; }
    std::string value;
    bool binary = false;
    bool null = false;
};

class PgResult {
  public:
    explicit PgResult(PGresult* result) : m_result(result, &PQclear) {}
    int Rows() const { return PQntuples(m_result.get()); }
    bool IsNull(int row, int column) const { return PQgetisnull(m_result.get(), row, column) != 0; }
    // The field as bytes (text results: the text; binary results: the raw value).
    std::string_view Value(int row, int column) const {
        return {PQgetvalue(m_result.get(), row, column),
                static_cast<size_t>(PQgetlength(m_result.get(), row, column))};
    }
    std::string Text(int row, int column) const { return std::string(Value(row, column)); }
    int64_t Integer(int row, int column) const;
    PGresult* get() const { return m_result.get(); }

  private:
    std::unique_ptr<PGresult, decltype(&PQclear)> m_result;
};

// The connect timeout a connection gets unless its connection string (or
// PGCONNECT_TIMEOUT) names one: a server that does not answer is given up.
inline constexpr int kConnectTimeoutSeconds = 5;

// What a connection is for, when its connection string names several hosts
// (host=a,b,c): a reader prefers a standby (target_session_attrs
// prefer-standby unless the string names another), a writer needs the
// primary (read-write, whatever the string asks of readers).
enum class PgTarget { Writer, Reader };

// True when the connection string names more than one host (a failover list).
bool ConninfoHasSeveralHosts(const std::string& conninfo);

class PgConnection {
  public:
    // Connects; raises (kTeamSource, 440) with the server's description and
    // libpq's message when the server cannot be reached or refuses the login.
    // Unless the connection string says otherwise, the connect gives up after
    // kConnectTimeoutSeconds and TCP connections send keepalives, so that a
    // dead network path is noticed. libpq tries the hosts of a list in turn.
    explicit PgConnection(const std::string& conninfo, PgTarget target = PgTarget::Writer);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Runs one statement with bound parameters; results in text, or all in
    // binary when binaryResult. Raises with the statement's purpose (what)
    // and the server's message on failure.
    PgResult Exec(const std::string& sql, const std::vector<PgParam>& params = {},
                  const std::string& what = "", bool binaryResult = false);
    // Runs constant statements of this program's own (several may be given,
    // none takes a parameter): schema migrations and the like.
    void ExecScript(const char* sql, const std::string& what);
    // Prepares a named statement once per connection, then runs it.
    PgResult ExecPrepared(const std::string& name, const std::string& sql,
                          const std::vector<PgParam>& params, const std::string& what = "",
                          bool binaryResult = false);

    // Runs one prepared statement (prepared here when needed) once per
    // parameter list, pipelined: many rows cost a few round trips instead of
    // one each. Raises with the first failure; the transaction it ran in is
    // then aborted.
    void ExecBatch(const std::string& name, const std::string& sql,
                   const std::vector<std::vector<PgParam>>& rows, const std::string& what = "");

    // Bounds every wait for the server's answer: when no byte arrives for
    // this long, the connection is closed (Ok() is false afterwards) and the
    // statement raises, saying the server did not answer. Zero: no bound.
    void SetAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimeout = timeout; }

    // Without named statements: ExecPrepared and ExecBatch send each
    // statement with its text (the unnamed statement), so the connection
    // keeps no state between transactions and works behind a pooler in
    // transaction mode, where each transaction may meet another backend.
    void SetStatelessStatements(bool stateless) { m_stateless = stateless; }

    // True when the server is a standby in recovery (pg_is_in_recovery()).
    bool InRecovery();

    // The server as DescribeServer names it.
    const std::string& Description() const { return m_description; }
    PGconn* get() const { return m_conn; }
    bool Ok() const { return m_conn && PQstatus(m_conn) == CONNECTION_OK; }
    // True once a statement got no answer within the answer timeout (the
    // connection was then given up).
    bool GaveUp() const { return m_gaveUp; }
    // The connect timeout in force (the connection string's, PGCONNECT_TIMEOUT
    // or kConnectTimeoutSeconds); zero when there is none.
    std::chrono::seconds ConnectTimeout() const;

    [[noreturn]] void Fail(const std::string& what, PGresult* result = nullptr) const;

  private:
    PGconn* m_conn = nullptr;
    std::string m_description;
    std::vector<std::string> m_prepared;
    std::chrono::milliseconds m_answerTimeout{0};
    bool m_stateless = false;
    bool m_gaveUp = false;
    // The next result of the statement sent, waiting at most m_answerTimeout
    // for each part of the answer; none when the statement's results are done.
    PGresult* NextResult(const std::string& what);
    // All results of the statement sent: the first failed one, else the last.
    PGresult* LastResult(const std::string& what);
    void Prepare(const std::string& name, const std::string& sql, int parameters,
                 const std::string& what);
};

// BEGIN at construction; ROLLBACK at destruction unless Commit ran.
class PgTransaction {
  public:
    explicit PgTransaction(PgConnection& connection);
    // Begins with begin, constant statements of this program's own (a BEGIN
    // with its modes and SET LOCAL settings) sent as one round trip.
    PgTransaction(PgConnection& connection, const std::string& begin);
    ~PgTransaction();
    void Commit();

  private:
    PgConnection& m_connection;
    bool m_done = false;
};

}  // namespace symlib::team
