// The sync endpoint with the program's own sync run: two devices of one account converge
// through edits, trash, purges and a conflict; what the endpoint refuses; what it keeps apart.

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/uuid.h"
#include "tests/server/server_fixture.h"

namespace tessary::testing {
namespace {

constexpr const char* kSync = "/api/prompts/sync";

class SyncServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the setup
    // would go on with nothing prepared.
    if (IsSkipped()) return;
    account = add_user("ann@example.com");
    start();
  }

  // Takes the whole record, normally one from entry() with a field changed, so the save carries
  // the revision the edit started from.
  Json save(Device& d, Json record) { return d.call("save", record.dump()); }

  // Sends the body as it stands, so tests can push text that is not JSON. The result is null when
  // the connection fails, and the address is read on each call, so it follows a service that was
  // restarted.
  httplib::Result push(const std::string& session, const std::string& body) {
    httplib::Client c(url);
    return c.Post(kSync, {{"Authorization", "Bearer " + session}}, body, "application/json");
  }
  // Asks without saying what the caller already holds; the tests read the answer as all the
  // account's records, conflict copies and tombstones included.
  Json pull(const std::string& session) {
    httplib::Client c(url);
    auto r = c.Get(kSync, {{"Authorization", "Bearer " + session}});
    EXPECT_TRUE(r && r->status == 200);
    return r ? Json::parse(r->body) : Json();
  }

  static Json change(const std::string& id, const std::string& body, int64_t base,
                     const std::string& operation) {
    return pushed_change(id, body, base, operation);
  }
  // Takes a list even for one change, since the endpoint expects an array. Protocol 2 is the
  // accepted one; a push with protocol 1 is among the refused cases below.
  static Json push_of(std::vector<Json> changes) { return {{"changes", changes}, {"protocol", 2}}; }

  std::string account;
};

TEST_P(SyncServerTest, TwoDevicesConvergeThroughEditsTrashPurgesAndAConflict) {
  Device a(url), b(url);
  sign_in(a, "ann@example.com");
  sign_in(b, "ann@example.com");
  std::vector<std::string> ids;
  // Entries 4 to 6 are not touched again, so they show that the other changes stay where they
  // belong.
  for (int i = 0; i < 7; ++i) ids.push_back(a.add("entry " + std::to_string(i)));
  EXPECT_EQ(a.call("sync")["status"], "synced");
  EXPECT_EQ(b.call("sync")["status"], "synced");
  EXPECT_EQ(b.library(), a.library());
  ASSERT_EQ(b.library().size(), 7u);

  // Both edit entry 0 from the same revision: the later push gets a conflict copy.
  Json on_a = a.entry(ids[0]), on_b = b.entry(ids[0]);
  on_a["body"] = "edited on a";
  on_b["body"] = "edited on b";
  save(a, on_a);
  save(b, on_b);
  // A trashes entry 1 and purges entry 2; B trashes entry 3.
  a.call("delete", Json{{"id", ids[1]}}.dump());
  a.call("delete", Json{{"id", ids[2]}}.dump());
  a.call("purge", Json{{"id", ids[2]}}.dump());
  b.call("delete", Json{{"id", ids[3]}}.dump());

  // The order decides who wins. A pushes first, so its edit of entry 0 stands; B's push is then
  // stale and becomes a copy. A needs the third run to receive that copy and B's trashed entry.
  EXPECT_EQ(a.call("sync")["status"], "synced");
  EXPECT_EQ(b.call("sync")["status"], "synced");
  EXPECT_EQ(a.call("sync")["status"], "synced");

  auto library = a.library();
  EXPECT_EQ(b.library(), library);
  EXPECT_EQ(library[ids[0]]["body"], "edited on a");
  std::vector<Json> copies;
  for (const auto& [id, r] : library)
    if (r["conflict_of"] == ids[0]) copies.push_back(r);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]["body"], "edited on b");
  EXPECT_FALSE(library[ids[1]]["deleted_at"].is_null());
  EXPECT_FALSE(library[ids[2]]["purged_at"].is_null());
  // A purged entry stays in the library as a tombstone without its text, which is how the other
  // device learns of the purge.
  EXPECT_EQ(library[ids[2]]["body"], "");
  EXPECT_FALSE(library[ids[3]]["deleted_at"].is_null());

  // Revisions of the account are never reused.
  std::set<int64_t> revisions;
  // The library now holds eight records, the seven entries and the conflict copy, and each must
  // have a revision of its own.
  for (const auto& [id, r] : library) revisions.insert(r["revision"].get<int64_t>());
  EXPECT_EQ(revisions.size(), library.size());
}

TEST_P(SyncServerTest, ARepeatedPushAnswersTheSameAndMakesNoSecondCopy) {
  const std::string session = session_for("ann@example.com");
  auto first = push(session, push_of({change("e1", "one", 0, "op-1")}).dump());
  ASSERT_EQ(first->status, 200);
  Json ack = Json::parse(first->body)["acknowledgements"][0];
  EXPECT_EQ(ack["accepted"], true);
  // The first change in a fresh database gets revision 1; the stale push below is stale because it
  // still names base 0.
  EXPECT_EQ(ack["accepted_revision"], 1);
  EXPECT_EQ(ack["prompt"]["revision"], 1);
  EXPECT_EQ(Json::parse(push(session, push_of({change("e1", "one", 0, "op-1")}).dump())->body),
            Json::parse(first->body));

  // A stale change is refused with the service's version and a copy, once however often
  // it comes back.
  Json stale = push_of({change("e1", "other", 0, "op-2")});
  Json refused = Json::parse(push(session, stale.dump())->body)["acknowledgements"][0];
  EXPECT_EQ(refused["accepted"], false);
  EXPECT_EQ(refused["prompt"]["body"], "one");
  EXPECT_EQ(refused["conflict"]["conflict_of"], "e1");
  EXPECT_EQ(refused["conflict"]["body"], "other");
  // The whole acknowledgement is compared, so a second copy under a new id would fail here as well
  // as in the count below.
  EXPECT_EQ(Json::parse(push(session, stale.dump())->body)["acknowledgements"][0], refused);
  // These are e1 and the single copy made for op-2.
  EXPECT_EQ(pull(session)["changes"].size(), 2u);

  // The same content from a stale base is no conflict worth a copy.
  Json same = Json::parse(push(session, push_of({change("e1", "one", 0, "op-3")}).dump())->body);
  // op-3 is as stale as op-2 was, but its content equals what the service holds, so nothing would
  // be lost without a copy.
  EXPECT_FALSE(same["acknowledgements"][0].contains("conflict"));
}

TEST_P(SyncServerTest, RefusedPushesChangeNothing) {
  const std::string session = session_for("ann@example.com");
  std::vector<Json> six;
  // Six tiny changes are refused for their number, not for their size.
  for (int i = 0; i < 6; ++i) six.push_back(change("e" + std::to_string(i), "x", 0, "op"));
  // The body mixes a space, a tab and the ideographic space U+3000, so a check that trims ASCII
  // blanks alone would let it through.
  Json blank = change("b", " \t\u3000", 0, "op");
  Json long_title = change("l", "x", 0, "op");
  long_title["title"] = std::string(201, 'a');
  Json no_operation = change("n", "x", 0, "op");
  no_operation["operation_id"] = nullptr;
  Json negative = change("n", "x", -1, "op");
  // Takes any JSON, because the cases need shapes a correct client would not send: a bare string,
  // an empty name, a number in the list and a list of 21.
  auto superseding = [](Json earlier) {
    Json c = change("s", "x", 0, "op");
    c["superseded_operations"] = std::move(earlier);
    return c;
  };
  // The statuses fall into groups: 400 for a body that cannot be read as a push, 413 for too much
  // at once, 422 for a readable push whose changes break a rule. The case that pairs "ok" with a
  // blank change shows that one bad change refuses the whole push, and the last one that an id may
  // appear once per push.
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {"not json", 400},
      {R"({"protocol":2,"protocol":2,"changes":[]})", 400},
      {push_of({}).dump(), 400},
      {Json{{"changes", {change("e", "x", 0, "op")}}, {"protocol", 1}}.dump(), 400},
      {push_of(six).dump(), 413},
      {push_of({change("ok", "x", 0, "op"), blank}).dump(), 422},
      {push_of({long_title}).dump(), 422},
      {push_of({no_operation}).dump(), 422},
      {push_of({negative}).dump(), 422},
      {push_of({superseding("op-1")}).dump(), 422},
      {push_of({superseding(Json::array({"op-1", ""}))}).dump(), 422},
      {push_of({superseding(Json::array({"op-1", 2}))}).dump(), 422},
      {push_of({superseding(std::vector<std::string>(21, "op-1"))}).dump(), 422},
      {push_of({change("d", "x", 0, "op1"), change("d", "y", 0, "op2")}).dump(), 422},
  };
  for (const auto& c : cases) {
    auto r = push(session, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.body.substr(0, 200);
    EXPECT_TRUE(Json::parse(r->body)["error"].is_string()) << r->body;
  }
  // Checked after all the cases, so a single change that slipped through, such as "ok", would show
  // here.
  EXPECT_EQ(pull(session)["changes"], Json::array());
  EXPECT_EQ(push("wrong", push_of({change("e", "x", 0, "op")}).dump())->status, 401);
  // Too large is refused before the body is read: the answer may come while the client is
  // still sending, and the connection then closes under it.
  auto huge = push(session, std::string(5 * 1024 * 1024, ' '));
  // A null result stands for the connection closed during sending; if an answer did arrive, it has
  // to be 413.
  EXPECT_TRUE(!huge || huge->status == 413);
}

TEST_P(SyncServerTest, TheProgramShowsWhyAPushWasRefused) {
  Device a(url);
  sign_in(a, "ann@example.com");
  // A record the page would never send, but a restored backup may: blank after trimming
  // is checked by the page, length by the core; the service checks both.
  std::string id = a.add("fine");
  {
    // The block ends the hold on the store before the sync below runs.
    auto store = a.app->lock_store();
    auto row = (*store)->load_entry(account, id);
    Prompt p = (*row)->prompt;
    p.body = "   ";
    // Written straight into the store, the blank body passes by the save action. The operation id
    // marks the row as a change still to be pushed.
    ASSERT_TRUE((*store)->upsert_entry(account, p, std::string("op-x"), 0));
  }
  const std::string failure = a.failure_of("sync");
  // Only the start and the end of the message are fixed here: which change was refused, and that
  // local changes are kept. The service's detail in between is left open.
  EXPECT_TRUE(failure.starts_with("同步暂停：第 1 项修改不符合限制")) << failure;
  EXPECT_TRUE(failure.ends_with("；本地修改已保留。")) << failure;
  // The refused entry must still be on the device.
  EXPECT_EQ(a.library().size(), 1u);
}

TEST_P(SyncServerTest, EachAccountSeesOnlyItsOwnRecords) {
  add_user("bob@example.com");
  Device ann(url), bob(url);
  sign_in(ann, "ann@example.com");
  sign_in(bob, "bob@example.com");
  const std::string id = ann.add("ann's");
  ann.call("sync");
  bob.call("sync");
  EXPECT_TRUE(bob.library().empty());

  // Bob pushing the same id makes a record of his own; Ann's stays as it was.
  const std::string bob_session = session_for("bob@example.com");
  // Base 0 says the record is new to Bob. If ids were shared between accounts, this push would
  // meet Ann's record and be stale.
  Json mine = change(id, "bob's", 0, "op-b");
  ASSERT_EQ(push(bob_session, push_of({mine}).dump())->status, 200);
  // Ann syncs again first; without that her device would show its old text even if Bob's push had
  // reached her record.
  ann.call("sync");
  EXPECT_EQ(ann.library()[id]["body"], "body");
  EXPECT_EQ(pull(bob_session)["changes"][0]["body"], "bob's");
}

TEST_P(SyncServerTest, APullOfManyRecordsArrivesWhole) {
  Device a(url);
  sign_in(a, "ann@example.com");
  // Six changes in one push are refused, so 603 records need at least 121 pushes. The sync run has
  // to split them up and still end as "synced".
  for (int i = 0; i < 603; ++i) {
    // The store is held for one record at a time and is free again when the sync starts.
    auto store = a.app->lock_store();
    Prompt rec;
    rec.id = new_uuid();
    rec.title = "n" + std::to_string(i);
    rec.body = "b";
    rec.created_at = rec.updated_at = "2026-01-01T00:00:00.000Z";
    ASSERT_TRUE((*store)->upsert_entry(account, rec, new_uuid(), 0));
  }
  EXPECT_EQ(a.call("sync")["status"], "synced");
  // This device joins only now, so its first sync has to fetch all the records at once.
  Device b(url);
  sign_in(b, "ann@example.com");
  EXPECT_EQ(b.call("sync")["status"], "synced");
  EXPECT_EQ(b.library().size(), 603u);
  EXPECT_EQ(b.library(), a.library());
}

TEST_P(SyncServerTest, AResentChangeGetsItsFirstAnswerWhateverHappenedSince) {
  const std::string session = session_for("ann@example.com");
  // Pushes a single change, so its acknowledgement is the first and only one in the answer.
  auto ack_of = [&](const Json& c) {
    auto r = push(session, push_of({c}).dump());
    EXPECT_EQ(r->status, 200) << r->body;
    return Json::parse(r->body)["acknowledgements"][0];
  };
  const Json created = ack_of(change("e1", "one", 0, "op-1"));
  const int64_t r1 = created["accepted_revision"];
  const Json refused = ack_of(change("e1", "stale", 0, "op-2"));
  ASSERT_TRUE(refused.contains("conflict"));
  const Json edited = ack_of(change("e1", "two", r1, "op-3"));
  ASSERT_EQ(edited["accepted"], true);
  // Moves e1 on to "three", so an answer worked out afresh would differ from each one kept above.
  ack_of(change("e1", "three", edited["accepted_revision"], "op-4"));

  // Each comes back with exactly its first acknowledgement, stale versions included.
  EXPECT_EQ(ack_of(change("e1", "one", 0, "op-1")), created);
  EXPECT_EQ(ack_of(change("e1", "stale", 0, "op-2")), refused);
  // Judged anew, this change would be refused, as its base r1 is two edits behind by now. It is
  // accepted because the service repeats the answer it gave to op-3.
  EXPECT_EQ(ack_of(change("e1", "two", r1, "op-3")), edited);
  Json records = pull(session)["changes"];
  // The two records are e1 and the copy made when op-2 was first refused.
  ASSERT_EQ(records.size(), 2u) << "no second conflict copy";
  for (const auto& r : records)
    if (r["id"] == "e1") EXPECT_EQ(r["body"], "three");
}

TEST_P(SyncServerTest, APurgedEntryIsNeverBroughtBack) {
  const std::string session = session_for("ann@example.com");
  auto ack_of = [&](const Json& c) {
    auto r = push(session, push_of({c}).dump());
    EXPECT_EQ(r->status, 200) << r->body;
    return Json::parse(r->body)["acknowledgements"][0];
  };
  const int64_t r1 = ack_of(change("e1", "one", 0, "op-1"))["accepted_revision"];
  // A purge is an ordinary change with a base revision, and it must name the current one, r1, to
  // be accepted.
  Json purge = change("e1", "one", r1, "op-purge");
  purge["purged_at"] = "2026-01-02T00:00:00.000Z";
  purge["purged"] = true;
  const Json purged = ack_of(purge);
  ASSERT_EQ(purged["accepted"], true);
  const int64_t tombstone = purged["accepted_revision"];
  // As if every operation were too old to be remembered.
  ASSERT_TRUE(storage->in_record_transaction(account, [](server::RecordTransaction& t) {
    // The limits, the highest possible time and a count of 0, leave no operation remembered.
    // Otherwise the resent op-1 below would get its old accepting answer and the tombstone would
    // not be put to the test.
    return t.forget_operations(std::numeric_limits<int64_t>::max(), 0);
  }));

  // The four ways back are a resend of the creation, an edit from before the purge, an edit based
  // on the tombstone's own revision and a new entry under the same id. Even the third, whose base
  // is current, has to be refused.
  for (const Json& c : {change("e1", "one", 0, "op-1"), change("e1", "edit", r1, "op-2"),
                        change("e1", "edit", tombstone, "op-3"), change("e1", "new", 0, "op-4")}) {
    Json ack = ack_of(c);
    EXPECT_EQ(ack["accepted"], false) << c;
    EXPECT_FALSE(ack["prompt"]["purged_at"].is_null()) << c;
    // A conflict copy would bring the purged entry's text back under another id.
    EXPECT_FALSE(ack.contains("conflict")) << c;
  }
  Json records = pull(session)["changes"];
  ASSERT_EQ(records.size(), 1u);
  // An unchanged revision shows that the refused changes did not write to the tombstone.
  EXPECT_EQ(records[0]["revision"], tombstone);
}

TEST_P(SyncServerTest, AnExpiryWithoutATrashTimeIsAPurge) {
  const std::string session = session_for("ann@example.com");
  auto ack_of = [&](const Json& c) {
    auto r = push(session, push_of({c}).dump());
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return r ? Json::parse(r->body)["acknowledgements"][0] : Json();
  };
  const int64_t live = ack_of(change("e1", "one", 0, "op-1"))["accepted_revision"];
  // Neither id has a trash time: e1 is live and was never trashed, and the service has not heard
  // of the other, hence its base 0.
  for (const auto& [id, base] : {std::pair{"e1", live}, std::pair{"never-held", int64_t{0}}}) {
    Json purge = change(id, "", base, std::string("op-purge-") + id);
    purge["purged_at"] = "2026-01-02T00:00:00.000Z";
    purge["purged"] = true;
    // Marks the purge as a trash that ran out rather than one the user asked for. With no trash
    // time to measure from, it must go through like any purge.
    purge["expired"] = true;
    EXPECT_EQ(ack_of(purge)["accepted"], true) << id;
  }
  const Json records = pull(session)["changes"];
  // The unknown id gets a tombstone too, so both ids are listed.
  ASSERT_EQ(records.size(), 2u);
  for (const Json& r : records) EXPECT_FALSE(r["purged_at"].is_null()) << r;
}

TEST_P(SyncServerTest, AChangeSupersedingTheDevicesOwnUnansweredChangeIsNoConflict) {
  const std::string session = session_for("ann@example.com");
  auto ack_of = [&](const Json& c) {
    auto r = push(session, push_of({c}).dump());
    EXPECT_EQ(r->status, 200) << r->body;
    return Json::parse(r->body)["acknowledgements"][0];
  };
  auto superseding = [](Json c, std::vector<std::string> earlier) {
    c["superseded_operations"] = earlier;
    return c;
  };
  const int64_t r1 = ack_of(change("e1", "one", 0, "op-1"))["accepted_revision"];
  // The device's push of op-2 was applied, but its answer was lost; the device edits again.
  const int64_t r2 = ack_of(change("e1", "two", r1, "op-2"))["accepted_revision"];
  // The base r1 is behind the service's r2, which alone would be a conflict. But r2 was written by
  // op-2, which this change names as its own predecessor, so it is accepted. The unknown op-x in
  // the list does no harm.
  Json again = ack_of(superseding(change("e1", "three", r1, "op-3"), {"op-x", "op-2"}));
  EXPECT_EQ(again["accepted"], true);
  EXPECT_GT(again["accepted_revision"], r2);
  EXPECT_FALSE(again.contains("conflict"));

  // Naming operations that did not write the service's version changes nothing.
  Json other = ack_of(superseding(change("e1", "four", r1, "op-4"), {"op-1", "op-2"}));
  // The service's version now comes from op-3, which op-4 does not name. Its base r1 is therefore
  // simply stale, and the text goes into a copy.
  EXPECT_EQ(other["accepted"], false);
  EXPECT_EQ(other["conflict"]["body"], "four");

  // The remembered answers tell it as well when the record no longer names its writer.
  const int64_t r3 = again["accepted_revision"];
  ASSERT_TRUE(storage->in_record_transaction(account, [&](server::RecordTransaction& t) {
    auto current = t.load("e1");
    // The result type is spelled out so that both returns of the lambda have the same type.
    if (!current || !*current) return Result<void>(fail("e1 missing"));
    server::ServerRecord r = **current;
    // Blanks the writer's name and leaves the revision alone, so only the answer remembered for
    // op-3 can still link that revision to its operation.
    r.last_operation = "";
    return t.put(r);
  }));
  Json later = ack_of(superseding(change("e1", "five", r1, "op-5"), {"op-3"}));
  EXPECT_EQ(later["accepted"], true);
  EXPECT_GT(later["accepted_revision"], r3);
  EXPECT_EQ(pull(session)["changes"].size(), 2u);  // e1 and the one copy of op-4
}

TEST_P(SyncServerTest, RevisionsAfterTheDatabaseWentBackInTimeAreAboveEveryEarlierOne) {
  const std::string session = session_for("ann@example.com");
  int64_t highest = 0;
  // Pushes a change that must be accepted and checks its revision against the highest seen so far,
  // including those lost with the restore.
  auto accepted = [&](const Json& c) {
    auto r = push(session, push_of({c}).dump());
    EXPECT_EQ(r->status, 200) << r->body;
    Json ack = Json::parse(r->body)["acknowledgements"][0];
    EXPECT_EQ(ack["accepted"], true) << ack;
    // A missing revision reads as 0 and fails the comparison below instead of throwing.
    const int64_t revision = ack.value("accepted_revision", int64_t{0});
    EXPECT_GT(revision, highest);
    // Below 2^53 a JSON reader that keeps numbers as doubles still holds each integer exactly.
    EXPECT_LT(revision, int64_t{1} << 53);
    highest = std::max(highest, revision);
    return revision;
  };
  const int64_t r1 = accepted(change("e1", "one", 0, "op-1"));

  // The session was opened before the copy was made, so it is in the restored database and stays
  // usable to the end.
  const std::string backup = back_up_database();
  // These two raise the highest revision and are then lost. If revisions simply counted on, r1
  // would be 1 and these 2 and 3; the restored database would then hand out 2 again.
  accepted(change("e1", "two", r1, "op-2"));
  accepted(change("e2", "lost", 0, "op-3"));
  restore_database(backup);

  // The restored database holds e1 at r1 only; what comes now is above all the lost ones.
  ASSERT_EQ(pull(session)["changes"].size(), 1u);
  // The base r1 is current once more after the restore, so the change is accepted and only its new
  // revision is in question.
  accepted(change("e1", "again", r1, "op-4"));
  accepted(change("e3", "new", 0, "op-5"));
}

TEST_P(SyncServerTest, AnswersAreRememberedForThirtyDaysAndAtMostTenThousandPerAccount) {
  const std::string other = add_user("bob@example.com");
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Times here are in microseconds, so a day is 86,400,000,000. That does not fit in 32 bits,
  // hence the int64_t before the multiplication.
  const int64_t day = int64_t{86400} * 1000000;
  // Plants an answer with a chosen time, as though the operation had been pushed then.
  auto remember = [&](const std::string& who, const std::string& op, int64_t at) {
    ASSERT_TRUE(storage->in_record_transaction(
        who, [&](server::RecordTransaction& t) { return t.remember("e", op, "{}", at); }));
  };
  auto remembered = [&](const std::string& who, const std::string& op,
                        const std::string& id = "e") {
    bool found = false;
    EXPECT_TRUE(
        storage->in_record_transaction(who, [&](server::RecordTransaction& t) -> Result<void> {
          // An error leaves the lambda here and fails the expectation around it, so it is not
          // mistaken for an answer that was forgotten.
          TRY_ASSIGN(auto answer, t.remembered_answer(id, op));
          found = answer.has_value();
          return ok();
        }));
    return found;
  };
  // The two ages lie a day on either side of the thirty days.
  remember(account, "old", now - 31 * day);
  remember(account, "recent", now - 29 * day);
  remember(other, "old", now - 31 * day);
  const std::string session = session_for("ann@example.com");
  // The forgetting happens as part of a push, so one is needed here; it also leaves op-1 as the
  // newest remembered answer.
  ASSERT_EQ(push(session, push_of({change("e1", "one", 0, "op-1")}).dump())->status, 200);
  // A push forgets its own account's operations only.
  EXPECT_FALSE(remembered(account, "old"));
  EXPECT_TRUE(remembered(account, "recent"));
  EXPECT_TRUE(remembered(account, "op-1", "e1"));
  EXPECT_TRUE(remembered(other, "old"));

  // Beyond the count, the oldest go first.
  ASSERT_TRUE(storage->in_record_transaction(
      account, [&](server::RecordTransaction& t) { return t.forget_operations(0, 1); }));
  // Forgetting with time 0 drops nothing for its age, and the count of 1 keeps the newest alone.
  // That is op-1 from just now, so "recent", 29 days old, goes.
  EXPECT_FALSE(remembered(account, "recent"));
  EXPECT_TRUE(remembered(account, "op-1", "e1"));
}

INSTANTIATE_TEST_SUITE_P(Storage, SyncServerTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), backend_name);

// The database restarts under the running service, as after a crash.
using PostgresRestartTest = SyncServerTest;

TEST_P(PostgresRestartTest, EveryPooledConnectionServesItsNextRequestAfterTheDatabaseRestarted) {
  // Has to match the size of the storage's pool: with fewer threads some connections would not be
  // tried after the restart, and with more the extra ones could not get inside together.
  constexpr int kPool = 16;  // the storage's connections per process
  std::vector<std::string> accounts;
  // Each thread has an account of its own, so all can be inside at once even where transactions of
  // one account take turns.
  for (int i = 0; i < kPool; ++i)
    accounts.push_back(add_user("user" + std::to_string(i) + "@example.com"));
  // Each transaction waits inside until all are: every connection of the pool is in use.
  auto all_at_once = [&] {
    std::mutex m;
    std::condition_variable all_in;
    int inside = 0;
    std::vector<std::string> failures(kPool);
    std::vector<std::thread> threads;
    for (int i = 0; i < kPool; ++i)
      threads.emplace_back([&, i] {
        auto done = storage->in_record_transaction(
            accounts[i], [&](server::RecordTransaction& t) -> Result<void> {
              // The query runs before the wait, so a connection that died with the database shows
              // up as this thread's failure.
              TRY_ASSIGN(auto record, t.load("e"));
              std::unique_lock lock(m);
              ++inside;
              all_in.notify_all();
              // The limit keeps a failed thread, which does not count itself in, from blocking the
              // others for good. They give up after ten seconds and only the real failure is
              // reported.
              all_in.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= kPool; });
              return ok();
            });
        // An empty text means success, so a clean run equals the list of empty strings in `none`.
        if (!done) failures[i] = done.error();
      });
    for (auto& t : threads) t.join();
    return failures;
  };
  const std::vector<std::string> none(kPool);
  // This first round makes the pool open all its connections, so that the restart has every one of
  // them to break.
  ASSERT_EQ(all_at_once(), none);
  const std::string session = session_for("ann@example.com");

  ASSERT_TRUE(restart_postgres_cluster());
  // The connections in the pool are all dead at this point. Each transaction must still succeed,
  // with no failed request in between to replace them.
  EXPECT_EQ(all_at_once(), none);
  // The session from before the restart must still be valid, so it was stored durably enough to
  // survive an immediate stop.
  EXPECT_EQ(push(session, push_of({change("e1", "one", 0, "op-1")}).dump())->status, 200);
  EXPECT_EQ(pull(session)["changes"].size(), 1u);
}

// Runs on PostgreSQL alone, as SQLite has no server process to restart.
INSTANTIATE_TEST_SUITE_P(Storage, PostgresRestartTest, ::testing::Values(Backend::kPostgres),
                         backend_name);

}  // namespace
}  // namespace tessary::testing
