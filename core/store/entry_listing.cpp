#include "core/store/entry_listing.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <map>

#include "core/store/vault_connection.h"

namespace tessary {

namespace {

// kind: 0 in the library, 1 in the trash, 2 purged, 3 unreadable. Every expression over
// `data` is guarded by json_valid, so that a damaged row can still be written.
enum Kind { kLibrary = 0, kTrash = 1, kPurged = 2, kDamaged = 3 };

// The record's shape as read_record checks it, as far as SQL sees it (text that is not
// UTF-8 or a lone surrogate escape is found only when the row is read).
std::string readable(const std::string& d) {
  std::string s = "json_type(" + d + ")='object' AND (SELECT count(*)=count(DISTINCT key) FROM json_each(" + d + "))";
  for (const char* text : {"id", "title", "body", "created_at", "updated_at"})
    s += " AND json_type(" + d + ",'$." + text + "')='text'";
  s += " AND json_type(" + d + ",'$.tags')='array' AND NOT EXISTS(SELECT 1 FROM json_each(" + d +
       ",'$.tags') WHERE type<>'text')";
  for (const char* optional : {"last_used_at", "deleted_at", "purged_at", "conflict_of"})
    s += " AND ifnull(json_type(" + d + ",'$." + optional + "'),'null') IN ('null','text')";
  // A revision beyond 64 bits comes out of json_extract as a real.
  s += " AND ifnull(json_type(" + d + ",'$.revision'),'null') IN ('null','integer') AND typeof(json_extract(" +
       d + ",'$.revision')) IN ('null','integer')";
  return s;
}

std::string kind(const std::string& d) {
  return "CASE WHEN NOT json_valid(" + d + ") THEN 3 WHEN NOT (" + readable(d) +
         ") THEN 3 WHEN json_extract(" + d + ",'$.purged_at') IS NOT NULL THEN 2 WHEN json_extract(" +
         d + ",'$.deleted_at') IS NOT NULL THEN 1 ELSE 0 END";
}

std::string member(const std::string& d, const char* name) {
  return std::string("CASE WHEN json_valid(") + d + ") THEN json_extract(" + d + ",'$." + name +
         "') END";
}

// The listed values of one row, from its columns prefixed by `row` ("new." or "").
std::string listed_values(const std::string& row) {
  const std::string d = row + "data";
  return row + "owner," + row + "id," + kind(d) + ",ifnull(" + member(d, "conflict_of") +
         " IS NOT NULL,0)," + row + "operation_id IS NOT NULL," + member(d, "created_at") + "," +
         member(d, "updated_at") + "," + member(d, "deleted_at");
}

constexpr const char* kColumns = "owner,id,kind,conflict,pending,created_at,updated_at,deleted_at";

std::string schema() {
  const std::string insert_new = std::string("INSERT OR REPLACE INTO entry_listing(") + kColumns +
                                 ") SELECT " + listed_values("new.") + ";";
  return std::string(
             "CREATE TABLE IF NOT EXISTS entry_listing(owner TEXT NOT NULL,id TEXT NOT NULL,"
             "kind INTEGER NOT NULL,conflict INTEGER NOT NULL,pending INTEGER NOT NULL,"
             "created_at TEXT,updated_at TEXT,deleted_at TEXT,PRIMARY KEY(owner,id)) WITHOUT "
             "ROWID;"
             "CREATE INDEX IF NOT EXISTS entry_listing_created ON "
             "entry_listing(owner,kind,created_at DESC,id);"
             "CREATE INDEX IF NOT EXISTS entry_listing_updated ON "
             "entry_listing(owner,kind,updated_at DESC,id);"
             "CREATE INDEX IF NOT EXISTS entry_listing_counts ON "
             "entry_listing(owner,kind,conflict,pending);"
             "CREATE TRIGGER IF NOT EXISTS entry_listing_insert AFTER INSERT ON entries BEGIN ") +
         insert_new +
         " END;"
         "CREATE TRIGGER IF NOT EXISTS entry_listing_update AFTER UPDATE ON entries BEGIN "
         "DELETE FROM entry_listing WHERE owner=old.owner AND id=old.id; " +
         insert_new +
         " END;"
         "CREATE TRIGGER IF NOT EXISTS entry_listing_delete AFTER DELETE ON entries BEGIN "
         "DELETE FROM entry_listing WHERE owner=old.owner AND id=old.id; END;";
}

constexpr const char* kSchemaObjects[] = {
    "entry_listing",        "entry_listing_created", "entry_listing_updated",
    "entry_listing_counts", "entry_listing_insert",  "entry_listing_update",
    "entry_listing_delete"};

bool listing_ready(SQLite::Database& db) {
  SQLite::Statement q(db,
                      "SELECT count(*) FROM sqlite_master WHERE name IN (?,?,?,?,?,?,?)");
  int i = 1;
  for (const char* name : kSchemaObjects) q.bind(i++, name);
  q.executeStep();
  return q.getColumn(0).getInt() == static_cast<int>(std::size(kSchemaObjects));
}

int kind_of(LibraryView view) { return view == LibraryView::Trash ? kTrash : kLibrary; }

// The rowid of each listed row, in the order given; a row gone since is left out.
std::vector<ListedRow> with_rowids(SQLite::Database& db, const std::string& owner,
                                   std::vector<std::string> ids) {
  std::vector<ListedRow> rows;
  rows.reserve(ids.size());
  SQLite::Statement q(db, "SELECT rowid FROM entries WHERE owner=? AND id=?");
  for (std::string& id : ids) {
    q.reset();
    q.bind(1, owner);
    q.bind(2, id);
    if (q.executeStep()) rows.push_back({q.getColumn(0).getInt64(), std::move(id)});
  }
  return rows;
}

}  // namespace

Result<void> prepare_entry_listing(VaultStore& store) {
  return sql_guarded([&]() -> Result<void> {
    SQLite::Database& db = vault_database(store);
    if (table_exists(db, "entry_use"))
      db.exec("CREATE INDEX IF NOT EXISTS entry_use_last ON entry_use(last_used_at DESC,id)");
    if (listing_ready(db)) return ok();
    db.exec("BEGIN IMMEDIATE");
    try {
      const bool fill = !table_exists(db, "entry_listing");
      db.exec(schema());
      if (fill)
        db.exec(std::string("INSERT OR REPLACE INTO entry_listing(") + kColumns + ") SELECT " +
                listed_values("") + " FROM entries");
      db.exec("COMMIT");
    } catch (...) {
      try {
        db.exec("ROLLBACK");
      } catch (const SQLite::Exception&) {
      }
      throw;
    }
    return ok();
  });
}

Result<std::optional<LibraryCounts>> listed_counts(VaultStore& store, const std::string& owner) {
  return sql_guarded([&]() -> Result<std::optional<LibraryCounts>> {
    SQLite::Database& db = vault_database(store);
    if (!listing_ready(db)) return std::optional<LibraryCounts>();
    SQLite::Statement q(db,
                        "SELECT kind,conflict,pending,count(*) FROM entry_listing WHERE owner=? "
                        "AND kind<2 GROUP BY kind,conflict,pending");
    q.bind(1, owner);
    LibraryCounts c;
    while (q.executeStep()) {
      const int kind = q.getColumn(0).getInt();
      const bool conflict = q.getColumn(1).getInt() != 0, pending = q.getColumn(2).getInt() != 0;
      const int64_t n = q.getColumn(3).getInt64();
      c.live += n;
      c.pending += pending ? n : 0;
      if (kind == kLibrary) {
        c.library += n;
        c.conflicts += conflict ? n : 0;
      } else {
        c.trash += n;
      }
    }
    return std::optional<LibraryCounts>(c);
  });
}

Result<std::optional<std::vector<ListedRow>>> listed_first(VaultStore& store,
                                                           const std::string& owner,
                                                           LibraryView view, LibraryOrder order,
                                                           int64_t n) {
  using Answer = std::optional<std::vector<ListedRow>>;
  return sql_guarded([&]() -> Result<Answer> {
    SQLite::Database& db = vault_database(store);
    if (view == LibraryView::Conflicts || order == LibraryOrder::Title || !listing_ready(db))
      return Answer();
    std::vector<std::string> ids;
    if (order == LibraryOrder::Edited) {
      SQLite::Statement q(db,
                          "SELECT id FROM entry_listing WHERE owner=? AND kind=? ORDER BY "
                          "updated_at DESC,id LIMIT ?");
      q.bind(1, owner);
      q.bind(2, kind_of(view));
      q.bind(3, static_cast<int64_t>(n));
      while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
      return Answer(with_rowids(db, owner, std::move(ids)));
    }
    // The first n by the later of the two times are among the first n by created_at and
    // the first n by last copy (ties by id in both): two indexed reads.
    std::map<std::string, std::string> key;  // id → the later of its last copy and created_at
    auto take = [&](SQLite::Statement& q) {
      q.bind(1, owner);
      q.bind(2, kind_of(view));
      q.bind(3, static_cast<int64_t>(n));
      while (q.executeStep()) {
        std::string created = q.getColumn(1).getString();
        std::string used = q.getColumn(2).isNull() ? std::string() : q.getColumn(2).getString();
        key[q.getColumn(0).getString()] = std::max(std::move(created), std::move(used));
      }
    };
    const bool uses = table_exists(db, "entry_use");
    {
      SQLite::Statement q(db, uses ? "SELECT l.id,l.created_at,u.last_used_at FROM entry_listing l "
                                     "LEFT JOIN entry_use u ON u.id=l.id WHERE l.owner=? AND "
                                     "l.kind=? ORDER BY l.created_at DESC,l.id LIMIT ?"
                                   : "SELECT id,created_at,NULL FROM entry_listing WHERE owner=? "
                                     "AND kind=? ORDER BY created_at DESC,id LIMIT ?");
      take(q);
    }
    if (uses) {
      SQLite::Statement q(db,
                          "SELECT l.id,l.created_at,u.last_used_at FROM entry_use u CROSS JOIN "
                          "entry_listing l ON l.owner=?1 AND l.id=u.id WHERE l.kind=?2 ORDER BY "
                          "u.last_used_at DESC,u.id LIMIT ?3");
      take(q);
    }
    std::vector<std::pair<std::string, std::string>> ranked(key.begin(), key.end());
    std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > static_cast<size_t>(n)) ranked.resize(static_cast<size_t>(n));
    for (auto& [id, at] : ranked) ids.push_back(std::move(id));
    return Answer(with_rowids(db, owner, std::move(ids)));
  });
}

Result<std::optional<bool>> listed_in_view(VaultStore& store, const std::string& owner,
                                           LibraryView view, const std::string& id) {
  return sql_guarded([&]() -> Result<std::optional<bool>> {
    SQLite::Database& db = vault_database(store);
    if (view == LibraryView::Conflicts || !listing_ready(db)) return std::optional<bool>();
    SQLite::Statement q(db, "SELECT 1 FROM entry_listing WHERE owner=? AND id=? AND kind=?");
    q.bind(1, owner);
    q.bind(2, id);
    q.bind(3, kind_of(view));
    return std::optional<bool>(q.executeStep());
  });
}

Result<std::optional<std::vector<ListedTrash>>> listed_trash(VaultStore& store,
                                                             const std::string& owner) {
  using Answer = std::optional<std::vector<ListedTrash>>;
  return sql_guarded([&]() -> Result<Answer> {
    SQLite::Database& db = vault_database(store);
    if (!listing_ready(db)) return Answer();
    SQLite::Statement q(db,
                        "SELECT id,deleted_at,updated_at FROM entry_listing WHERE owner=? AND "
                        "kind=1 ORDER BY updated_at DESC,id");
    q.bind(1, owner);
    std::vector<ListedTrash> trash;
    while (q.executeStep())
      trash.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(),
                       q.getColumn(2).getString()});
    return Answer(std::move(trash));
  });
}

Result<void> mark_listed_damaged(VaultStore& store, const std::string& owner,
                                 const std::string& id) {
  return sql_guarded([&]() -> Result<void> {
    SQLite::Database& db = vault_database(store);
    if (!listing_ready(db)) return ok();
    SQLite::Statement q(db, "UPDATE entry_listing SET kind=3 WHERE owner=? AND id=?");
    q.bind(1, owner);
    q.bind(2, id);
    q.exec();
    return ok();
  });
}

}  // namespace tessary
