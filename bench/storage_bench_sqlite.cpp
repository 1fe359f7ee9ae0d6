// SQLite as a peer: one table of path and content, one table of tags, the page
// size of a project container and durability comparable to a container without
// journal (journal in memory, no syncs). Each file is written in its own
// transaction, as the container commits each operation.

#include <sqlite3.h>

#include "storage_bench_contender.h"

namespace mv::bench {
namespace {

// Runs the benchmark's file operations on a SQLite database through statements that are compiled
// once per connection and then reused. A wrapper owns one compiled statement and turns SQLite
// error codes into BenchError; the contender holds the connection and eight such wrappers.
// create() or open() must come first, because the file operations use the statements without
// checking that they exist. Writes and deletes look up the row id by path, then change both tables
// by that id inside one transaction. Statements must be finalized before their connection closes,
// so the teardown paths drop them first.
const char* const kStoreName = "store.sqlite";

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // The persistent flag tells SQLite that the statement will be kept and reused many times. If
    // this throws, the destructor does not run, but a failed prepare leaves no statement to
    // finalize.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      throw BenchError(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the bytes must stay alive
  // and unchanged until reset() drops the binding. Parameters count from 1, while result columns
  // count from 0.
  Statement& text(int i, std::string_view s) {
    check(sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC));
    return *this;
  }
  Statement& blob(int i, std::string_view s) {
    // An empty view may have no data pointer; zeroblob keeps it a blob, not NULL.
    check(s.empty() ? sqlite3_bind_zeroblob(stmt_, i, 0)
                    : sqlite3_bind_blob(stmt_, i, s.data(), static_cast<int>(s.size()),
                                        SQLITE_STATIC));
    return *this;
  }
  Statement& integer(int i, int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
      // The message is copied before the reset because later calls on the connection may overwrite
      // SQLite's buffer. The reset leaves the statement usable after the exception.
      const std::string message = sqlite3_errmsg(db_);
      reset();
      throw BenchError("sqlite step: " + message);
    }
    return false;
  }
  // For statements whose rows do not matter. A failing step() resets the statement itself before
  // it throws.
  void run() {
    step();
    reset();
  }
  // sqlite3_reset alone keeps the bindings, so they are cleared too; otherwise the statement would
  // go on holding pointers to the caller's bytes.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
  bool columnNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  // The view points into SQLite's memory and is valid only until the next step() or reset(), so
  // callers copy what they keep. A blob of length zero comes back as a null pointer and becomes an
  // empty view.
  std::string_view columnBytes(int i) const {
    const void* p = sqlite3_column_blob(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n))
             : std::string_view();
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) throw BenchError(std::string("sqlite bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteContender final : public StorageContender {
 public:
  // Uses release() rather than close(), which can throw.
  ~SqliteContender() override { release(); }

  std::string name() const override { return "SQLite"; }
  std::string describe() const override {
    return std::string("SQLite ") + sqlite3_libversion() +
           ": files(path NOCASE unique, data blob) + tags(file, tag, value) without rowid; "
           "page_size=1024, journal_mode=MEMORY, synchronous=OFF, locking_mode=EXCLUSIVE; "
           "one transaction per file";
  }

  void create(const std::filesystem::path& folder) override {
    std::filesystem::remove(folder / kStoreName);
    connect(folder);
    // Has to run before the first table is created, since the page size is fixed once the database
    // has content.
    exec("PRAGMA page_size=1024");
    exec("CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE COLLATE NOCASE, "
         "data BLOB NOT NULL)");
    // Without a rowid the rows are stored in key order, so a file's tags lie together and are
    // found by the file id alone. Two tags with the same id for one file violate the key.
    exec("CREATE TABLE tags(file INTEGER NOT NULL, tag INTEGER NOT NULL, value BLOB NOT NULL, "
         "PRIMARY KEY(file, tag)) WITHOUT ROWID");
    prepare();
  }

  void open(const std::filesystem::path& folder) override {
    // Checked here because connect() also allows creation and would turn a missing store into a
    // new, empty one.
    if (!std::filesystem::exists(folder / kStoreName)) throw BenchError("no SQLite store");
    connect(folder);
    prepare();
  }

  // An existing path keeps its row id and its stored spelling; only the data and the tags are
  // replaced. The old tags go first, as inserting a tag id that is still there would break the
  // primary key.
  void writeFile(const std::string& path, std::string_view data,
                 const std::vector<FileTag>& tags) override {
    inTransaction([&] {
      const int64_t id = findId(path);
      if (id >= 0) {
        deleteTags_->integer(1, id).run();
        update_->blob(1, data).integer(2, id).run();
        insertTags(id, tags);
      } else {
        insert_->text(1, path).blob(2, data).run();
        // files.id is an alias of the rowid, so the last inserted rowid is the new file's id.
        insertTags(sqlite3_last_insert_rowid(db_), tags);
      }
    });
  }

  // The query gives one row per tag, or a single row with a NULL tag for a file without tags. Rows
  // with the same id are gathered into one file, which is handed out when the id changes: ids 1,
  // 1, 2 give file 1 with two tags at the third row, and file 2 after the loop.
  void listAll(const std::function<void(ListedFile&&)>& out) override {
    ListedFile current;
    int64_t currentId = -1;
    while (list_->step()) {
      const int64_t id = list_->columnInt(0);
      if (id != currentId) {
        if (currentId >= 0) out(std::move(current));
        current = ListedFile{};
        currentId = id;
        current.path = std::string(list_->columnBytes(1));
        current.size = static_cast<uint64_t>(list_->columnInt(2));
      }
      if (!list_->columnNull(3))
        current.tags.push_back({static_cast<uint16_t>(list_->columnInt(3)),
                                std::string(list_->columnBytes(4))});
    }
    list_->reset();
    if (currentId >= 0) out(std::move(current));
  }

  void readFile(const std::string& path, std::string& into) override {
    read_->text(1, path);
    if (!read_->step()) {
      read_->reset();
      throw BenchError("SQLite: no file " + path);
    }
    into.assign(read_->columnBytes(0));
    read_->reset();
  }

  void deleteFile(const std::string& path) override {
    inTransaction([&] {
      const int64_t id = findId(path);
      if (id < 0) throw BenchError("SQLite: no file " + path);
      // No foreign key links the tables, so the tags have to be deleted explicitly.
      deleteTags_->integer(1, id).run();
      deleteFile_->integer(1, id).run();
    });
  }

  void close() override {
    if (!db_) return;
    // sqlite3_close refuses with SQLITE_BUSY while statements are still open.
    unprepare();
    const int rc = sqlite3_close(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK) throw BenchError("sqlite close failed");
  }

  uint64_t storeBytes(const std::filesystem::path& folder) const override {
    return apparentFileBytes(folder / kStoreName);
  }

 private:
  void connect(const std::filesystem::path& folder) {
    release();
    const std::string file = (folder / kStoreName).string();
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails. It carries the error text and
      // must still be closed, so the text is copied before release().
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      release();
      throw BenchError("sqlite open: " + message);
    }
    // These settings belong to the connection, not the file, so open() needs them as much as
    // create() does.
    exec("PRAGMA journal_mode=MEMORY");
    exec("PRAGMA synchronous=OFF");
    exec("PRAGMA locking_mode=EXCLUSIVE");
  }

  void prepare() {
    findId_ = std::make_unique<Statement>(db_, "SELECT id FROM files WHERE path=?1");
    insert_ = std::make_unique<Statement>(db_, "INSERT INTO files(path, data) VALUES(?1, ?2)");
    update_ = std::make_unique<Statement>(db_, "UPDATE files SET data=?1 WHERE id=?2");
    insertTag_ =
        std::make_unique<Statement>(db_, "INSERT INTO tags(file, tag, value) VALUES(?1, ?2, ?3)");
    deleteTags_ = std::make_unique<Statement>(db_, "DELETE FROM tags WHERE file=?1");
    deleteFile_ = std::make_unique<Statement>(db_, "DELETE FROM files WHERE id=?1");
    read_ = std::make_unique<Statement>(db_, "SELECT data FROM files WHERE path=?1");
    // listAll() depends on the order by f.id to see each file's rows next to each other. The
    // length of a blob is its size in bytes.
    list_ = std::make_unique<Statement>(
        db_,
        "SELECT f.id, f.path, length(f.data), t.tag, t.value FROM files f "
        "LEFT JOIN tags t ON t.file = f.id ORDER BY f.id, t.tag");
  }

  void unprepare() {
    findId_.reset();
    insert_.reset();
    update_.reset();
    insertTag_.reset();
    deleteTags_.reset();
    deleteFile_.reset();
    read_.reset();
    list_.reset();
  }

  void release() noexcept {
    unprepare();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  // The file's row id, or -1.
  int64_t findId(const std::string& path) {
    findId_->text(1, path);
    const int64_t id = findId_->step() ? findId_->columnInt(0) : -1;
    findId_->reset();
    return id;
  }

  // Rolls back when the body throws and passes the body's exception on. The result of the rollback
  // is ignored so that it cannot hide the first error.
  template <typename Body>
  void inTransaction(Body&& body) {
    exec("BEGIN");
    try {
      body();
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    exec("COMMIT");
  }

  void insertTags(int64_t id, const std::vector<FileTag>& tags) {
    for (const FileTag& t : tags) insertTag_->integer(1, id).integer(2, t.id).blob(3, t.value).run();
  }

  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      // SQLite allocates the error text, so it is copied and freed before the throw.
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw BenchError(std::string("sqlite: ") + sql + ": " + message);
    }
  }

  sqlite3* db_ = nullptr;
  std::unique_ptr<Statement> findId_, insert_, update_, insertTag_, deleteTags_, deleteFile_,
      read_, list_;
};

}  // namespace

std::unique_ptr<StorageContender> makeSqliteContender() {
  return std::make_unique<SqliteContender>();
}

}  // namespace mv::bench
