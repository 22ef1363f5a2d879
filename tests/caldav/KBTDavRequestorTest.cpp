// The engine under collections and principals: order, redirects, challenges, errors, log.

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quillmere/caldav/KBTDavPrincipal.h>
#include <quillmere/caldav/KBTDavRequestor.h>
#include <quillmere/calendars/KBTURLCalendar.h>
#include <quillmere/ical/KBTFreeBusy.h>
#include <quillmere/platform/base/HWPreference.h>
#include <quillmere/platform/base/makeObject.h>

#include "tests/support/ScriptedServer.h"
#include "tests/support/SessionHost.h"

namespace quillmere {
namespace {

using testing::AuthScheme;
using ::testing::ElementsAre;
using testing::runUntil;
using testing::ScriptedServer;

class Requestor : public KBTDavRequestor {
 public:
  std::vector<std::string> outcomes;
  std::shared_ptr<KBTDavRequest> last;
  std::function<void(const std::string& context)> onOutcome = [](const std::string&) {};

  static std::shared_ptr<Requestor> make() {
    auto requestor = makeObject<Requestor>();
    requestor->openSession();
    return requestor;
  }

  void ask(const std::string& url, const char* context, const char* method = "GET",
           const std::vector<std::pair<const char*, const char*>>& fields = {},
           const char* body = nullptr) {
    auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(url).value());
    request.setHTTPMethod(method);
    for (const auto& [name, value] : fields) request.setValue_forHTTPHeaderField(value, name);
    if (body) request.setHTTPBody(NSData::dataWithBytes(body));
    _createConnectionWithRequest_context_completionSelector_internal(
        std::move(request), std::string(context),
        static_cast<KBTDavCompletionSelector>(&Requestor::_done), true);
  }

  const std::vector<std::string>& outcomesAfter(std::size_t count) {
    runUntil([&] { return outcomes.size() >= count; });
    return outcomes;
  }

  using KBTDavRequestor::cancelRequests;

 protected:
  std::optional<std::string> _getUsername() const override { return "alice"; }
  std::optional<std::string> _getPassword() const override { return "secret"; }

 private:
  void _done(const std::shared_ptr<KBTDavRequest>& request) {
    last = request;
    const auto context = std::any_cast<std::string>(request->context());
    outcomes.push_back(context + " " +
                       (request->error() ? request->error()->domain() + " " +
                                               std::to_string(request->error()->code())
                                         : std::string(request->data().view())));
    onOutcome(context);
  }
};

TEST(KBTDavRequestor, KeepsTheOrderInWhichRequestsWereIssued) {
  ScriptedServer server;
  const auto requestor = Requestor::make();
  requestor->onOutcome = [&](const std::string& context) {
    EXPECT_EQ(server.requests().size(), requestor->outcomes.size()) << "none is sent ahead";
    if (context == "1") requestor->ask(server.url("/3"), "3");
  };
  for (const char* path : {"/1", "/2", "/3"}) server.expect({.path = path}, {.body = path});
  requestor->ask(server.url("/1"), "1");
  requestor->ask(server.url("/2"), "2");
  EXPECT_THAT(requestor->outcomesAfter(3), ElementsAre("1 /1", "2 /2", "3 /3"));
  EXPECT_EQ(server.connectionCount(), 1U);
  EXPECT_TRUE(requestor->last->internal());
  EXPECT_EQ(requestor->last->originalRequest().timeoutInterval(), 60.0);
  EXPECT_EQ(requestor->last->originalRequest().cachePolicy(),
            NSURLRequestReloadIgnoringLocalCacheData);
  const std::weak_ptr<KBTDavRequest> watched = std::exchange(requestor->last, nullptr);
  EXPECT_TRUE(watched.expired()) << "a record lasts as long as its request";
}

TEST(KBTDavRequestor, AnswersOnTheQueueThatWasCurrentWhenItWasMade) {
  GMainContext* const context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const NSOperationQueue queue = NSOperationQueue::currentQueue();
  const auto requestor = KBTDavRequestor::init();
  const auto calendar = KBTURLCalendar::initWithURL(NSURL::URLWithString("http://h/").value());
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  EXPECT_EQ(requestor->urlSession()->delegateQueue(), queue);
  EXPECT_EQ(calendar->urlSession()->delegateQueue(), queue);
}

// It is read while it comes, and again from its beginning.
TEST(KBTDavRequest, HasTheBodySoFar) {
  const auto request = KBTDavRequest::initWithRequest_withCompletionSelector_context_internal(
      NSMutableURLRequest(), nullptr, {}, false);
  const auto bodyAfter = [&](const char* part) {
    request->appendData(NSData::dataWithBytes(part));
    return std::string(request->data().view());
  };
  EXPECT_EQ(bodyAfter("a"), "a");
  EXPECT_EQ(bodyAfter("b"), "ab");
  EXPECT_EQ(bodyAfter(""), "ab");
  request->appendData(NSData::dataWithBytes("c"));
  request->beginData(1);
  EXPECT_EQ(bodyAfter("d"), "d");
  request->beginData(0);
  request->appendData(NSData::dataWithBytes("e"));
  EXPECT_EQ(request->takeData(), "e");
  EXPECT_EQ(bodyAfter(""), "");
}

TEST(KBTDavRequestor, EveryStatusOutside200To299IsAnError) {
  for (const unsigned status : {200U, 201U, 204U, 207U, 299U, 300U, 304U, 400U, 404U, 503U, 599U}) {
    ScriptedServer server;
    const auto requestor = Requestor::make();
    server.expect({.path = "/"}, {.status = status, .body = status == 204 ? "" : "text"});
    requestor->ask(server.url("/"), "x");
    const std::string outcome = requestor->outcomesAfter(1).front();
    const bool isGood = status < 300;
    EXPECT_EQ(outcome, isGood ? (status == 204 ? "x " : "x text")
                              : "x KBTDavConnection " + std::to_string(status));
    if (isGood) continue;
    const auto& info = requestor->last->error()->userInfo();
    EXPECT_EQ(info.size(), 2U);
    EXPECT_EQ(std::get<NSData>(info.at("ResponseData")).view(), requestor->last->data().view());
  }
}

TEST(KBTDavRequestor, RebuildsRedirectedRequestsFromTheIssuedOne) {
  for (const unsigned status : {301U, 302U, 303U, 307U, 308U}) {
    ScriptedServer server;
    const auto requestor = Requestor::make();
    server.expect({.method = "REPORT",
                   .path = "/a",
                   .fields = {{"Authorization", "preset"}, {"Accept-Encoding", "gzip"}},
                   .body = "<x/>"},
                  {.status = status, .fields = {{"Location", "/b"}}, .body = "moved"});
    const testing::ExpectedRequest rebuilt{
        .method = "REPORT",
        .path = "/b",
        .fields = {{"Content-Type", "t"}, {"Accept", "a"}, {"Depth", "1"}, {"If-Match", "m"}},
        .body = "<x/>",
        .noOtherFields = true};
    server.expect(rebuilt, {.status = status, .fields = {{"Location", "/c"}}});
    testing::ExpectedRequest again = rebuilt;
    again.path = "/c";
    server.expect(again, {.body = "there"});
    requestor->ask(server.url("/a"), "x", "REPORT",
                   {{"If-Match", "m"},
                    {"If-Match:", "n"},
                    {"If-None-Match:", "*"},
                    {"Authorization", "preset"},
                    {"Accept-Encoding", "gzip"},
                    {"Depth", "1"},
                    {"X", "y"},
                    {"Accept", "a"},
                    {"Content-Type", "t"}},
                   "<x/>");
    EXPECT_THAT(requestor->outcomesAfter(1), ElementsAre("x there"));
    EXPECT_EQ(requestor->last->originalRequest().URL()->path(), "/a");
    EXPECT_EQ(requestor->last->response()->URL().path(), "/c");
  }
}

TEST(KBTDavRequestor, AnswersAChallengeOnceWithUserAndPassword) {
  ScriptedServer server;
  const auto requestor = Requestor::make();
  const testing::Answer refusal{.status = 401, .challenges = {{}}};
  server.expect({.path = "/bad"}, refusal);
  server.expect({.path = "/bad", .credential = {{AuthScheme::basic, "alice", "secret"}}}, refusal);
  for (const char* scheme : {"NTLM", "Negotiate"}) {
    server.expect({.path = std::string("/") + scheme},
                  {.status = 401, .fields = {{"WWW-Authenticate", scheme}}});
  }
  for (const char* name : {"bad", "NTLM", "Negotiate"}) {
    requestor->ask(server.url(std::string("/") + name), name);
  }
  server.expect({.path = "/preset", .fields = {{"Authorization", "mine"}}}, refusal);
  server.expect({.path = "/moved", .fields = {{"Authorization", "mine"}}},
                {.status = 307, .fields = {{"Location", "/there"}}});
  server.expect({.path = "/there", .noOtherFields = true}, refusal);
  for (const char* name : {"preset", "moved"}) {
    requestor->ask(server.url(std::string("/") + name), name, "GET", {{"Authorization", "mine"}});
  }
  EXPECT_THAT(requestor->outcomesAfter(5),
              ElementsAre("bad KBTDavConnection 401", "NTLM KBTDavConnection 401",
                          "Negotiate KBTDavConnection 401", "preset KBTDavConnection 401",
                          "moved KBTDavConnection 401"));
}

// A requestor that is no account answers for nobody. What a host does with its session is the
// host's: no credential goes out there.
TEST(KBTDavRequestor, WithoutAnAccountTheCredentialIsEmpty) {
  const auto requestor = KBTDavRequestor::init();
  std::shared_ptr<NSURLCredential> given;
  requestor->URLSession_didReceiveChallenge_completionHandler(
      *requestor->urlSession(),
      *NSURLAuthenticationChallenge::
          initWithProtectionSpace_proposedCredential_previousFailureCount_failureResponse(
              NSURLProtectionSpace::initWithHost_port_protocol_realm_authenticationMethod(
                  "h", 80, "http", "r", NSURLAuthenticationMethodHTTPBasic),
              nullptr, 0, nullptr),
      [&](NSURLSessionAuthChallengeDisposition, const auto& credential) { given = credential; });
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(given->user(), "");
  EXPECT_EQ(given->password(), "");

  EXPECT_EQ(given->persistence(), NSURLCredentialPersistenceNone);

  ScriptedServer server;
  server.expect({.path = "/"}, {.status = 302, .fields = {{"Location", "/there"}}});
  server.expect({.path = "/there"}, {.status = 401, .challenges = {{}}});
  const auto task = requestor->urlSession()->dataTaskWithRequest(
      NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server.url("/")).value()));
  task->resume();
  EXPECT_TRUE(runUntil([&] { return task->state() == NSURLSessionTaskState::completed; }));
}

TEST(KBTDavRequestor, LogsTrafficWhileItsPreferenceSaysSo) {
  static std::vector<std::string>* lines = nullptr;
  std::vector<std::string> logged;
  lines = &logged;
  const auto handler = g_log_set_handler(
      "Quillmere", G_LOG_LEVEL_MESSAGE,
      [](const char*, GLogLevelFlags, const char* text, void*) { lines->push_back(text); },
      nullptr);
  const auto level = HWPreference::preferenceForKey("KBTDavRequestorLogLevel");
  const auto requestor = Requestor::make();
  const auto traffic = [&](std::int64_t logLevel) {
    level->setIntegerValue(logLevel);
    ScriptedServer server;
    server.expect({.method = "PUT", .path = "/a", .body = "body"},
                  {.status = 307,
                   .fields = {{"Location", "http://u:hidden@127.0.0.1:" +
                                               std::to_string(server.port()) + "/b"}}});
    server.expect({.method = "PUT", .path = "/b", .body = "body"},
                  {.status = 401, .challenges = {{}}});
    server.expect({.method = "PUT",
                   .path = "/b",
                   .body = "body",
                   .credential = {{AuthScheme::basic, "alice", "secret"}}},
                  {.status = 404, .body = "\xff"});
    const std::size_t before = requestor->outcomes.size();
    requestor->ask(server.url("/a"), "x", "PUT", {}, "body");
    requestor->outcomesAfter(before + 1);
    return std::to_string(server.port());
  };
  traffic(0);
  traffic(-1);
  EXPECT_THAT(logged, ElementsAre());
  const std::string port = traffic(1);
  EXPECT_THAT(logged,
              ElementsAre("KBT: PUT http://127.0.0.1:" + port + "/b\nbody", "KBT: 404\n(null)"));
  level->setStringValue(std::nullopt);
  g_log_remove_handler("Quillmere", handler);
}

}  // namespace
}  // namespace quillmere
