#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <quillmere/platform/net/NSURLSession.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "tests/support/Gzip.h"
#include "tests/support/RawServer.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/SessionHost.h"
#include "tests/support/TemporaryFolder.h"

namespace quillmere {
namespace {

using testing::AuthScheme;
using ::testing::ElementsAre;
using testing::RawServer;
using testing::runUntil;
using testing::ScriptedServer;
using testing::SessionHost;
using testing::TlsIdentity;
namespace raw = testing::raw;

NSMutableURLRequest requestFor(const std::string& url, const char* method = "GET",
                               std::optional<std::string> body = std::nullopt) {
  auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(url).value());
  request.setHTTPMethod(method);
  if (body) request.setHTTPBody(NSData::dataWithString(*body));
  return request;
}

std::shared_ptr<NSURLCredential> aliceAndSecret(const NSURLAuthenticationChallenge&) {
  return NSURLCredential::credentialWithUser_password_persistence("alice", "secret",
                                                                  NSURLCredentialPersistenceNone);
}

const testing::Credential alicesBasic{AuthScheme::basic, "alice", "secret"};
const testing::Credential alicesDigest{AuthScheme::digest, "alice", "secret"};
const testing::Challenge digest{.scheme = AuthScheme::digest};
const testing::Answer asksForBasic{.status = 401, .challenges = {{}}};
const testing::Answer asksForDigest{.status = 401, .challenges = {digest}};

testing::Answer redirectTo(const std::string& location, unsigned status = 302) {
  return {.status = status, .fields = {{"Location", location}}};
}

// What the server did not expect fails the test when the server goes.
struct NSURLSessionTest : ::testing::Test {
  ScriptedServer server;
  std::shared_ptr<SessionHost> host = SessionHost::make();

  std::string fetch(const char* path) { return host->fetch(requestFor(server.url(path))); }
  // Tells the server every 50 ms.
  void tellUntilCompleted(RawServer& slow) const {
    NSDate next = NSDate::date();
    ASSERT_TRUE(runUntil([&, before = host->completions] {
      if (NSDate::date() < next) return host->completions > before;
      next = NSDate::dateWithMicrosecondsSince1970(next.microsecondsSince1970() + 50'000);
      slow.tell();
      return false;
    }));
  }
  std::vector<unsigned> connectionsOfRequests() const {
    std::vector<unsigned> connections;
    for (const auto& request : server.requests()) connections.push_back(request.connection);
    return connections;
  }
};

TEST_F(NSURLSessionTest, SendsWhatTheRequestSaysAndNothingElse) {
  const struct {
    const char* method;
    std::optional<std::string> body;
  } rows[] = {{"GET", {}},        {"PROPFIND", "<propfind/>"},
              {"REPORT", ""},     {"PUT", "BEGIN"},
              {"DELETE", {}},     {"PROPFIND", {}},
              {"HEAD", {}},       {"POST", {}},
              {"MKCALENDAR", {}}, {"POST", "a=b"},
              {"OPTIONS", {}},    {"PUT", {}}};
  for (const auto& row : rows) {
    auto request = requestFor(server.url("/c/two%20words.ics?x=1"), row.method, row.body);
    request.setValue_forHTTPHeaderField("\"tag\"", "If-Match:");
    request.setValue_forHTTPHeaderField("text/calendar", "content-type");
    request.setValue_forHTTPHeaderField("", "X-Empty");
    server.expect(
        {.method = row.method,
         .path = "/c/two%20words.ics?x=1",
         .fields = {{"If-Match:", "\"tag\""}, {"content-type", "text/calendar"}, {"X-Empty", ""}},
         .body = row.body.value_or(""),
         .noOtherFields = true},
        {.status = 207, .fields = {{"ETag", "a"}, {"X", "1"}, {"x", "2"}}});
    EXPECT_EQ(host->fetch(request), "response 207, end") << row.method;
    EXPECT_EQ(host->response->valueForHTTPHeaderField("etag"), "a");
    EXPECT_EQ(host->response->valueForHTTPHeaderField("X"), "1, 2");
    EXPECT_EQ(host->response->HTTPVersion(), "HTTP/1.1");
    const std::string_view method = row.method;
    EXPECT_EQ(server.requests().back().value("Content-Length").has_value(),
              row.body || method == "POST" || method == "PUT")
        << method;
  }
}

// It could not pass through libcurl and GLib, which are C.
TEST(NSURLSessionDeathTest, AnExceptionOfTheDelegateEndsTheProcess) {
  const auto fail = [] {
    RawServer peer;
    peer.play({raw::readHead(), raw::write("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na")});
    const auto host = SessionHost::make();
    host->onEvent = [] { throw std::bad_alloc(); };
    host->fetch(requestFor(peer.url("/")));
  };
  EXPECT_EXIT(fail(), ::testing::KilledBySignal(SIGABRT), "");
}

TEST_F(NSURLSessionTest, KeepsConnectionsAndCookiesButNoCredentials) {
  host->credential = aliceAndSecret;
  server.expect({.path = "/1"}, {.fields = {{"Set-Cookie", "a=b; Path=/"}}, .body = "one"});
  server.expect({.path = "/2", .fields = {{"Cookie", "a=b"}}}, asksForBasic);
  server.expect({.path = "/2", .credential = alicesBasic});
  server.expect({.path = "/3", .absent = {"Authorization"}}, {.body = "three"});
  EXPECT_EQ(fetch("/1"), "response 200, data, end");
  EXPECT_EQ(host->body, "one");
  EXPECT_EQ(fetch("/2"), "challenge HTTPBasic calendars 0, response 200, end");
  EXPECT_EQ(fetch("/3"), "response 200, data, end");
  EXPECT_EQ(server.connectionCount(), 1U);
}

TEST_F(NSURLSessionTest, ATaskIsSuspendedUntilItIsResumedAndCompletesOnce) {
  server.expect({.path = "/a"}, {.body = "x"});
  const auto task = host->session()->dataTaskWithRequest(requestFor(server.url("/a")));
  EXPECT_EQ(task->state(), NSURLSessionTaskState::suspended);
  NSRunLoop::currentRunLoop().runUntilDate(NSDate::date());
  EXPECT_EQ(host->eventText(), "");
  task->resume();
  task->resume();
  EXPECT_EQ(task->state(), NSURLSessionTaskState::running);
  ASSERT_TRUE(runUntil([&] { return host->completions > 0; }));
  EXPECT_EQ(task->state(), NSURLSessionTaskState::completed);
  EXPECT_EQ(task->response()->statusCode(), 200);
  task->resume();
  task->cancel();
  NSRunLoop::currentRunLoop().runUntilDate(NSDate::date());
  EXPECT_EQ(host->eventText(), "response 200, data, end");
  EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(NSURLSessionTest, CancellingCompletesOnceLaterAndTellsNothingElse) {
  // Before it was resumed; twice; and right after.
  for (const bool isResumed : {false, true}) {
    host->events.clear();
    const auto task = host->session()->dataTaskWithRequest(requestFor(server.url("/never")));
    if (isResumed) task->resume();
    task->cancel();
    task->cancel();
    task->resume();
    EXPECT_EQ(host->eventText(), "") << "not before the loop runs";
    ASSERT_TRUE(runUntil([&] { return !host->events.empty(); }));
    NSRunLoop::currentRunLoop().runUntilDate(NSDate::date());
    EXPECT_EQ(host->eventText(), "error -999");
    EXPECT_EQ(host->error->domain(), NSURLErrorDomain);
  }
  // From within every kind of call.
  host->credential = aliceAndSecret;
  for (const std::size_t last : {1U, 2U, 3U, 4U}) {
    host->events.clear();
    server.expect({.path = "/r"}, redirectTo("/c"));
    if (last > 1) server.expect({.path = "/c"}, asksForBasic);
    if (last > 2) server.expect({.path = "/c", .credential = alicesBasic}, {.body = "x"});
    const auto task = host->session()->dataTaskWithRequest(requestFor(server.url("/r")));
    host->onEvent = [&] {
      if (host->events.size() == last) task->cancel();
    };
    task->resume();
    const int before = host->completions;
    ASSERT_TRUE(runUntil([&] { return host->completions > before; }));
    NSRunLoop::currentRunLoop().runUntilDate(NSDate::date());
    EXPECT_EQ(host->events.size(), last + 1) << host->eventText();
    EXPECT_EQ(host->events.back(), "error -999");
    host->onEvent = [] {};
  }
}

TEST_F(NSURLSessionTest, ATaskKeepsItsSessionAndDelegateUntilItHasCompleted) {
  server.expect({.path = "/a"}, {.held = true});
  const std::weak_ptr<SessionHost> watched = host;
  bool hasEnded = false;
  host->onEvent = [&hasEnded, host = host.get()] { hasEnded = host->completions > 0; };
  host->start(requestFor(server.url("/a")));
  host->endSession();
  host.reset();
  ASSERT_TRUE(runUntil([&] { return !server.requests().empty(); }));
  EXPECT_FALSE(watched.expired());
  server.release();
  EXPECT_TRUE(runUntil([&] { return hasEnded; }));
  EXPECT_TRUE(watched.expired());
}

TEST_F(NSURLSessionTest, ProposesWhatToSendAfterARedirect) {
  const struct {
    unsigned status;
    const char* method;
    const char* location;
    const char* newMethod;
    const char* newPath;
    bool hasBody;
  } rows[] = {
      {301, "GET", "/b", "GET", "/b", true},
      {302, "POST", "b", "GET", "/d/b", false},
      {301, "POST", "../b?x", "GET", "/b?x", false},
      {303, "PUT", "b", "GET", "/d/b", false},
      {303, "HEAD", "b", "HEAD", "/d/b", false},
      {307, "POST", "b", "POST", "/d/b", true},
      {308, "PUT", "//127.0.0.1:PORT/b", "PUT", "/b", true},
      {302, "REPORT", "http://127.0.0.1:PORT/b c", "REPORT", "/b%20c", true},
  };
  for (const auto& row : rows) {
    std::string location = row.location;
    if (const auto at = location.find("PORT"); at != std::string::npos) {
      location.replace(at, 4, std::to_string(server.port()));
    }
    const bool isHead = std::string_view(row.method) == "HEAD";
    const auto body = isHead ? std::nullopt : std::optional<std::string>("text");
    server.expect({.method = row.method,
                   .path = "/d/a",
                   .fields = {{"Authorization", "mine"}},
                   .body = body.value_or("")},
                  {.status = row.status, .fields = {{"Location", location}}, .body = "moved"});
    server.expect({.method = row.newMethod,
                   .path = row.newPath,
                   .fields = {{"Accept", "x"}, {"Authorization", "mine"}},
                   .absent = {row.hasBody || isHead ? "X" : "Content-Type"},
                   .body = row.hasBody ? "text" : ""},
                  {.body = isHead ? "" : "there"});
    auto request = requestFor(server.url("/d/a"), row.method, body);
    request.setValue_forHTTPHeaderField("x", "Accept");
    request.setValue_forHTTPHeaderField("text/plain", "Content-Type");
    request.setValue_forHTTPHeaderField("mine", "Authorization");
    const std::string expected = "redirect " + std::to_string(row.status) + ", response 200, ";
    EXPECT_EQ(host->fetch(request), expected + (isHead ? "end" : "data, end")) << row.location;
    EXPECT_EQ(host->body, isHead ? "" : "there");
    EXPECT_EQ(host->response->URL().wireString(), server.url(row.newPath));
  }
}

TEST_F(NSURLSessionTest, ARedirectThatNobodyFollowsIsTheAnswer) {
  for (const char* location : {"ftp://127.0.0.1/x", "file:///etc/passwd", "mailto:a@b", "http://",
                               "http://[::1", "http://127.0.0.1:99999/"}) {
    server.expect({.path = "/a"},
                  {.status = 301, .fields = {{"Location", location}}, .body = "moved"});
    EXPECT_EQ(fetch("/a"), "response 301, data, end") << location;
    EXPECT_EQ(host->body, "moved");
  }
  server.expect({.path = "/a"}, {.status = 302, .body = "no location"});
  server.expect({.path = "/a"}, redirectTo("/b", 304));
  server.expect({.path = "/a"}, {.status = 302, .fields = {{"Location", "/b"}}, .body = "stay"});
  EXPECT_EQ(fetch("/a"), "response 302, data, end");
  EXPECT_EQ(fetch("/a"), "response 304, end");
  host->redirect = [](const NSURLRequest&) { return std::nullopt; };
  EXPECT_EQ(fetch("/a"), "redirect 302, response 302, data, end");
  EXPECT_EQ(host->body, "stay");
}

TEST_F(NSURLSessionTest, TheDelegatesRequestReplacesTheProposedOne) {
  server.expect({.method = "PUT", .path = "/a", .body = "x"}, redirectTo("/b"));
  server.expect({.method = "DELETE", .path = "/c", .fields = {{"Y", "z"}}, .noOtherFields = true});
  host->redirect = [&](const NSURLRequest&) {
    auto request = requestFor(server.url("/c"), "DELETE");
    request.setValue_forHTTPHeaderField("z", "Y");
    return request;
  };
  EXPECT_EQ(host->fetch(requestFor(server.url("/a"), "PUT", "x")),
            "redirect 302, response 200, end");
}

TEST_F(NSURLSessionTest, KeepsAuthorizationFromOtherServersAndGivesUpAfterTwentyRedirects) {
  ScriptedServer other;
  server.expect({.path = "/a", .fields = {{"Authorization", "mine"}}},
                redirectTo(other.url("/b"), 307));
  other.expect({.path = "/b", .absent = {"Authorization"}});
  auto request = requestFor(server.url("/a"));
  request.setValue_forHTTPHeaderField("mine", "Authorization");
  EXPECT_EQ(host->fetch(request), "redirect 307, response 200, end");

  // Neither the case of a host nor the port that goes without saying makes another server.
  request.setURL(NSURL::URLWithString("http://calendars.example/a"));
  ::setenv("http_proxy", server.url("").c_str(), 1);
  for (const char* same : {"http://Calendars.EXAMPLE:80/b", "http://calendars.example/b"}) {
    const std::vector<testing::HeaderField> mine{{"Authorization", "mine"}};
    server.expect({.path = "http://calendars.example/a", .fields = mine}, redirectTo(same));
    server.expect({.path = NSURL::URLWithString(same)->host().value().insert(0, "http://") + "/b",
                   .fields = mine});
    EXPECT_EQ(host->fetch(request), "redirect 302, response 200, end");
  }
  ::unsetenv("http_proxy");

  for (int i = 0; i <= 20; ++i) {
    server.expect({.path = "/l"}, redirectTo("/l"));
  }
  fetch("/l");
  EXPECT_EQ(host->events.size(), 21U);
  EXPECT_EQ(host->events.back(), "error -1007");
}

TEST_F(NSURLSessionTest, AnswersChallengesWithWhatTheDelegateGives) {
  host->credential = aliceAndSecret;
  const struct {
    std::vector<testing::Challenge> challenges;
    const testing::Credential& credential;
    const char* challenge;
  } rows[] = {{{{}}, alicesBasic, "challenge HTTPBasic calendars 0"},
              {{{}, digest}, alicesDigest, "challenge HTTPDigest calendars 0"}};
  for (const auto& [challenges, credential, challenge] : rows) {
    for (const char* method : {"PUT", "POST", "REPORT"}) {
      server.expect({.method = method, .path = "/a?b=c", .body = "text"},
                    {.status = 401, .body = "who?", .challenges = challenges});
      server.expect({.method = method,
                     .path = "/a?b=c",
                     .fields = {{"Depth", "1"}},
                     .body = "text",
                     .credential = credential},
                    {.body = "hello"});
      auto request = requestFor(server.url("/a?b=c"), method, "text");
      request.setValue_forHTTPHeaderField("1", "Depth");
      EXPECT_EQ(host->fetch(request), std::string(challenge) + ", response 200, data, end");
      EXPECT_EQ(host->body, "hello");
    }
  }
  // A nonce that has become stale is renewed without asking again, three times for each credential;
  // and a redirect begins with nothing.
  const testing::Answer stale{.status = 401,
                              .challenges = {{.scheme = AuthScheme::digest, .stale = true}}};
  server.expect({.path = "/a"}, asksForDigest);
  for (int i = 0; i < 7; ++i) server.expect({.path = "/a", .credential = alicesDigest}, stale);
  server.expect({.path = "/a", .credential = alicesDigest}, redirectTo("/b"));
  server.expect({.path = "/b"}, asksForDigest);
  server.expect({.path = "/b", .credential = alicesDigest});
  EXPECT_EQ(fetch("/a"),
            "challenge HTTPDigest calendars 0, challenge HTTPDigest calendars 1, redirect 302, "
            "challenge HTTPDigest calendars 0, response 200, end");
}

// The delegate is asked for the server's sake alone: a proxy is answered from its own URL, and a 407
// that is left, from a proxy without user or from a server, is an answer.
TEST_F(NSURLSessionTest, AnswersAProxyFromItsOwnURL) {
  std::vector<std::string> asked;
  host->credential = [&](const NSURLAuthenticationChallenge& challenge) {
    const NSURLProtectionSpace& space = challenge.protectionSpace();
    asked.push_back(space.host() + ":" + std::to_string(space.port()));
    return aliceAndSecret(challenge);
  };
  const std::string url = "http://Calendars.Example/a";
  const testing::HeaderField bob{"Proxy-Authorization", "Basic Ym9iOmJAYg=="};
  const testing::Answer refusal{
      .status = 407, .fields = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}, .body = "who?"};
  server.expect({.path = url, .absent = {bob.name}}, refusal);
  server.expect({.path = url, .fields = {bob}}, asksForBasic);
  server.expect({.path = url, .absent = {bob.name}, .credential = alicesBasic}, refusal);
  server.expect({.path = url, .fields = {bob}, .credential = alicesBasic}, {.body = "hello"});
  server.expect({.path = url, .absent = {bob.name}}, refusal);
  server.expect({.path = url, .fields = {bob}}, refusal);
  ::setenv("http_proxy", ("http://bob:b%40b@127.0.0.1:" + std::to_string(server.port())).c_str(),
           1);
  EXPECT_EQ(host->fetch(requestFor(url)),
            "challenge HTTPBasic calendars 0, response 200, data, end");
  EXPECT_EQ(host->body, "hello");
  EXPECT_EQ(host->fetch(requestFor(url)), "response 407, data, end") << "a wrong password";
  server.expect({.path = url, .absent = {bob.name}}, refusal);
  ::setenv("http_proxy", server.url("").c_str(), 1);
  EXPECT_EQ(host->fetch(requestFor(url)), "response 407, data, end") << "no user";
  ::unsetenv("http_proxy");
  server.expect({.path = "/a", .absent = {bob.name}}, refusal);
  EXPECT_EQ(fetch("/a"), "response 407, data, end") << "no proxy";
  EXPECT_EQ(host->body, "who?");
  EXPECT_THAT(asked, ElementsAre("Calendars.Example:80"));
}

// What a delegate does that answers nothing, and what happens without one.
TEST_F(NSURLSessionTest, FollowsRedirectsAndAnswersNoChallengeByItself) {
  struct Silent : NSURLSessionDelegate {
    std::int64_t status = 0;
    void URLSession_task_didCompleteWithError(NSURLSession&, NSURLSessionDataTask& task,
                                              const NSErrorPtr& error) override {
      EXPECT_EQ(error, nullptr);
      status = task.response()->statusCode();
    }
  };
  const auto silent = std::make_shared<Silent>();
  for (const auto& delegate : {std::shared_ptr<NSURLSessionDelegate>(silent), {}}) {
    for (const char* scheme : {"Basic", "NTLM"}) {
      server.expect({.path = "/a"}, redirectTo("/b"));
      server.expect({.path = "/b"},
                    {.status = 401, .fields = {{"WWW-Authenticate", scheme}}, .body = "who?"});
      const auto task =
          NSURLSession::sessionWithConfiguration_delegate_delegateQueue({}, delegate, std::nullopt)
              ->dataTaskWithRequest(requestFor(server.url("/a")));
      task->resume();
      EXPECT_TRUE(runUntil([&] { return task->state() == NSURLSessionTaskState::completed; }));
    }
  }
  EXPECT_EQ(silent->status, 401);
}

// Some servers give no nonce on a connection over which somebody has logged in.
TEST_F(NSURLSessionTest, LogsInOverANewConnectionWhereTheOldOneIsADeadEnd) {
  const testing::Answer deadEnd{
      .status = 401, .fields = {{"WWW-Authenticate", "Digest"}}, .body = "who?"};
  server.expect({.path = "/a"}, deadEnd);
  server.expect({.path = "/a"}, asksForDigest);
  server.expect({.path = "/a", .credential = alicesDigest}, {.body = "hello"});
  // Then each login has a connection of its own; and there is an end to trying.
  for (int i = 0; i < 2; ++i) server.expect({.path = "/b"}, deadEnd);
  host->credential = aliceAndSecret;
  EXPECT_EQ(fetch("/a"), "challenge HTTPDigest calendars 0, response 200, data, end");
  EXPECT_EQ(fetch("/b"), "response 401, data, end");
  EXPECT_EQ(host->body, "who?");
  EXPECT_THAT(connectionsOfRequests(), ElementsAre(1, 2, 2, 3, 4));
}

// A nonce is no good on another connection: then the one that it is refused with is answered.
TEST_F(NSURLSessionTest, AnswersAgainWhereANonceWentOutOverAnotherConnection) {
  host->credential = aliceAndSecret;
  server.expect({.path = "/a"});
  fetch("/a");  // leaves its connection, and a POST takes a new one
  server.expect({.method = "POST", .path = "/b"}, asksForDigest);
  server.expect({.method = "POST", .path = "/b", .credential = alicesDigest}, asksForDigest);
  server.expect({.method = "POST", .path = "/b", .credential = alicesDigest});
  EXPECT_EQ(host->fetch(requestFor(server.url("/b"), "POST", "")),
            "challenge HTTPDigest calendars 0, response 200, end");
  EXPECT_THAT(connectionsOfRequests(), ElementsAre(1, 2, 1, 1));
}

TEST_F(NSURLSessionTest, A401IsTheAnswerWhenNobodyHasACredential) {
  const struct {
    std::vector<testing::HeaderField> fields;
    const char* asked;
  } rows[] = {
      {{{"WWW-Authenticate", "Basic realm=\"calendars\""}}, "challenge HTTPBasic calendars 0, "},
      {{{"WWW-Authenticate", "NTLM"}}, "session challenge NTLM - 0, "},
      {{{"WWW-Authenticate", "Negotiate"}, {"WWW-Authenticate", "Bearer"}},
       "session challenge Negotiate - 0, "},
      {{{"WWW-Authenticate", "Bearer realm=\"calendars\""}}, ""},
      {{}, ""},
  };
  for (const auto& [fields, asked] : rows) {
    server.expect({.path = "/a"}, {.status = 401, .fields = fields, .body = "who?"});
    EXPECT_EQ(fetch("/a"), std::string(asked) + "response 401, data, end");
    EXPECT_EQ(host->body, "who?");
  }

  // With a field of its own a request asks nobody.
  auto request = requestFor(server.url("/a"));
  request.setValue_forHTTPHeaderField("mine", "Authorization");
  server.expect({.path = "/a", .fields = {{"Authorization", "mine"}}},
                {.status = 401, .body = "no", .challenges = {{}}});
  EXPECT_EQ(host->fetch(request), "response 401, data, end");

  // A refused credential is asked about again, and counted. Only a Digest has nonces: another scheme
  // asks again, whatever it says.
  int times = 0;
  host->credential = [&](const NSURLAuthenticationChallenge& challenge) {
    return ++times < 2 ? aliceAndSecret(challenge) : nullptr;
  };
  server.expect({.path = "/a"}, asksForDigest);
  server.expect(
      {.path = "/a", .credential = alicesDigest},
      {.status = 401, .fields = {{"WWW-Authenticate", "Basic realm=\"calendars\", stale=true"}}});
  EXPECT_EQ(fetch("/a"),
            "challenge HTTPDigest calendars 0, challenge HTTPBasic calendars 1, response 401, end");
}

TEST_F(NSURLSessionTest, DecodesWhateverTheAnswerSays) {
  const std::string text = "BEGIN:VCALENDAR and so on, again and again and again";
  const std::string packed = testing::gzipOf(text);
  const std::string zlib = testing::zlibOf(text);
  const auto rawOf = [](const std::string& bytes) {
    const std::string envelope = testing::zlibOf(bytes);
    return envelope.substr(2, envelope.size() - 6);
  };
  const std::string raw = rawOf(text);
  const std::string large(100'000, 'x');
  const std::string ok = "response 200, data, end";
  const struct {
    const char* coding;
    std::string body;
    std::string events;
    std::string decoded;
    unsigned status = 200;
  } rows[] = {
      {"gzip", packed, ok, text},
      {"X-GZip", packed + packed, ok, text + text},
      {"gzip", packed + std::string(300, '\0'), ok, text},
      {"gzip", packed + std::string(3, '\0') + packed, ok, text + text},
      {"gzip", "", "response 200, end", ""},
      {"deflate", zlib, ok, text},
      {"deflate", raw, ok, text},
      {"deflate", rawOf(large), ok, large},
      {"gzip, deflate", rawOf(packed), ok, text},
      {"gzip", raw, "response 200, error -1015", ""},
      {"identity", text, ok, text},
      {"gzip, deflate,,identity ,GZIP", testing::gzipOf(testing::zlibOf(packed)), ok, text},
      {"gzip,gzip,gzip,gzip,gzip,gzip", packed, "error -1016", ""},
      {"br", packed, "error -1016", ""},
      {"gzip, br", packed, "error -1016", ""},
      {"br", "", "response 200, end", ""},
      {"gzip", text, "response 200, error -1015", ""},
      {"gzip", "\x1F", "response 200, error -1015", ""},
      {"gzip", packed.substr(0, packed.size() - 3), "response 200, data, error -1015", text},
      // What a status says is not hidden by a body.
      {"br", "sorry", "response 404, end", "", 404},
      {"gzip", "sorry", "response 500, end", "", 500},
      {"gzip", packed.substr(0, packed.size() - 3), "response 300, data, end", text, 300},
      {"br", "who?", "challenge HTTPBasic calendars 0, response 401, end", "", 401},
  };
  for (const auto& row : rows) {
    // The second time in pieces of one byte each.
    for (const std::size_t piece : {row.body.size() + 1, std::size_t{1}}) {
      RawServer peer;
      std::string head = "HTTP/1.1 " + std::to_string(row.status) +
                         " X\r\nContent-Encoding: " + row.coding +
                         "\r\nTransfer-Encoding: chunked\r\n";
      if (row.status == 401) head += "WWW-Authenticate: Basic realm=\"calendars\"\r\n";
      head += "\r\n";
      for (std::size_t at = 0; at < row.body.size(); at += piece) {
        const std::string bytes = row.body.substr(at, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        head.append(size).append(bytes).append("\r\n");
      }
      peer.play({raw::readHead(), raw::write(head + "0\r\n\r\n")});
      EXPECT_EQ(host->fetch(requestFor(peer.url("/"))), row.events) << row.coding << ' ' << piece;
      EXPECT_EQ(host->body, row.decoded) << row.coding;
    }
  }
  const auto fetch = [&](const std::string& body, unsigned status = 200) {
    server.expect({.path = "/a"},
                  {.status = status, .fields = {{"Content-Encoding", "gzip"}}, .body = body});
    host->fetch(requestFor(server.url("/a")));
    return host->events.back();
  };
  for (const std::size_t length : {16383U, 16384U, 16385U, 32768U}) {  // about the decoder's pieces
    EXPECT_EQ(fetch(testing::gzipOf(std::string(length, 'x'))), "end") << length;
    EXPECT_EQ(host->body, std::string(length, 'x'));
  }
  // 16 MiB may come of anything, more of as much as a hundredth alone.
  const std::string mebibyte(1 << 20, ' ');
  EXPECT_EQ(fetch(testing::gzipOf(mebibyte, 16)), "end");
  EXPECT_EQ(host->body.size(), std::size_t{16} << 20);
  EXPECT_EQ(fetch(testing::gzipOf(mebibyte, 17)), "error -1103");
  EXPECT_EQ(fetch(testing::gzipOf(mebibyte, 17), 404), "end");
  EXPECT_EQ(fetch(testing::gzipOf(testing::gzipOf(mebibyte, 1024))), "end") << "a packed file";
  std::string noise = testing::gzipOf(testing::noiseOf(1 << 18));
  EXPECT_EQ(fetch(noise + testing::gzipOf(mebibyte, 24)), "end") << "less than a hundred times";
  EXPECT_EQ(fetch(noise + testing::gzipOf(mebibyte, 30)), "error -1103");

  // What comes between two codings is bounded as well.
  const std::string nothings = testing::gzipOf(testing::gzipOf(""), 1 << 21);
  server.expect({.path = "/a"}, {.fields = {{"Content-Encoding", "gzip, gzip, gzip"}},
                                 .body = testing::gzipOf(nothings)});
  host->fetch(requestFor(server.url("/a")));
  EXPECT_EQ(host->events.back(), "error -1103");

  host->endSession();
  host->configuration.maximumResponseBodySize = 1 << 20;
  EXPECT_EQ(fetch(testing::gzipOf(mebibyte)), "end") << "exactly";
  EXPECT_EQ(fetch(testing::gzipOf(mebibyte + ' ')), "error -1103");
  EXPECT_LE(host->body.size(), std::size_t{1} << 20);
  for (const std::size_t more : {0U, 1U}) {
    server.expect({.path = "/a"}, {.body = std::string(mebibyte.size() + more, 'x')});
    host->fetch(requestFor(server.url("/a")));
    EXPECT_EQ(host->events.back(), more == 0 ? "end" : "error -1103");
  }
}

TEST_F(NSURLSessionTest, VerifiesTheServersCertificate) {
  ::setenv("SSL_CERT_FILE", testing::certificateAuthorityFile().c_str(), 1);
  const struct {
    const char* identity;
    const char* events;
  } rows[] = {{"good", "response 200, data, end"},
              {"wrong-host", "error -1202"},
              {"expired", "error -1201"},
              {"self-signed", "error -1203"}};
  for (const auto& row : rows) {
    ScriptedServer safe(TlsIdentity::named(row.identity));
    if (std::string_view(row.identity) == "good") safe.expect({.path = "/a"}, {.body = "x"});
    EXPECT_EQ(host->fetch(requestFor(safe.url("/a"))), row.events) << row.identity;
  }
  ::unsetenv("SSL_CERT_FILE");
  ScriptedServer safe(TlsIdentity::named("good"));
  EXPECT_EQ(SessionHost::make()->fetch(requestFor(safe.url("/a"))), "error -1203");
}

// A system whose settings of OpenSSL allow what is older.
TEST(NSURLSessionDeathTest, SpeaksNoTLSOlderThan12) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, which reads the settings anew
  const testing::TemporaryFolder folder;
  testing::writeFile(folder / "openssl.cnf",
                     "openssl_conf = a\n[a]\nssl_conf = b\n[b]\nsystem_default = c\n[c]\n"
                     "MinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n");
  ::setenv("OPENSSL_CONF", (folder / "openssl.cnf").c_str(), 0);
  const auto fetch = [] {
    ::setenv("SSL_CERT_FILE", testing::certificateAuthorityFile().c_str(), 1);
    ScriptedServer old(TlsIdentity::named("good"), "NORMAL:-VERS-ALL:+VERS-TLS1.1");
    const std::string events = SessionHost::make()->fetch(requestFor(old.url("/")));
    std::fputs(events.c_str(), stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(fetch(), ::testing::ExitedWithCode(0), "error -1200");
  ::unsetenv("OPENSSL_CONF");
}

TEST_F(NSURLSessionTest, SurvivesServersThatMisbehave) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string one = "Content-Length: 1\r\n\r\na";
  const char* const whole = "response 200, data, end";
  const struct {
    const char* what;
    std::string answer;
    const char* events;
    std::string endless{};
  } rows[] = {
      {"closes before the head", "", "error -1005"},
      {"closes within the body", ok + "Content-Length: 10\r\n\r\nabc",
       "response 200, data, error -1005"},
      {"breaks its chunks", chunked + "3\r\nabc\r\nzz\r\n", "response 200, data, error -1005"},
      {"is no HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "error -1011"},
      {"has no status", "HTTP/1.1 abc\r\n\r\n", "error -1011"},
      {"has an endless line", ok + "X: ", "error -1011", "0123456789"},
      {"has an endless head", ok, "error -1011", "X: 0123456789\r\n"},
      {"sends 100 and 103 first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nX: y\r\n\r\n" + ok + one, whole},
      {"speaks HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\nabc", whole},
      {"names a field like a status line", ok + "HTTP/x: y\r\n" + one, whole},
      {"has endless trailers", chunked + "1\r\na\r\n0\r\n", "response 200, data, error -1011",
       "X: 0123456789\r\n"},
      {"folds a field", ok + "X: a\r\n b\r\n" + one, whole},
      {"has trailers", chunked + "1\r\na\r\n0\r\nHTTP/X: late\r\n\r\n", whole},
  };
  for (const auto& row : rows) {
    RawServer peer;
    peer.play({raw::readHead(), raw::write(row.answer), raw::write(row.endless, 1'000'000),
               raw::close()});
    EXPECT_EQ(host->fetch(requestFor(peer.url("/"))), row.events) << row.what;
    if (std::string_view(row.what).starts_with("sends 100")) {
      EXPECT_EQ(host->response->allHeaderFields().size(), 1U) << "none of a response before";
    }
  }
  RawServer broken;
  broken.play({raw::readHead(), raw::reset()});
  EXPECT_EQ(host->fetch(requestFor(broken.url("/"))), "error -1005");
  // The limit of the head is met exactly, with what comes after the body.
  const std::string trailer = "X: y\r\n";
  const std::string answer = chunked + "1\r\na\r\n0\r\n" + trailer + "\r\n";
  for (const std::size_t less : {0U, 1U}) {
    host->endSession();
    host->configuration.maximumResponseHeadSize = chunked.size() + trailer.size() - less;
    RawServer peer;
    peer.play({raw::readHead(), raw::write(answer)});
    EXPECT_EQ(host->fetch(requestFor(peer.url("/"))),
              less == 0 ? whole : "response 200, data, error -1011");
  }
}

TEST_F(NSURLSessionTest, TimesOutAfterSilenceAlone) {
  RawServer silent;
  silent.play({raw::readHead(), raw::waitUntilTold()});
  auto request = requestFor(silent.url("/"));
  request.setTimeoutInterval(0.05);
  EXPECT_EQ(host->fetch(request), "error -1001");
  // Bytes that come one by one keep a request alive for longer than its time-out.
  RawServer slow;
  RawServer::Steps steps{raw::readHead(),
                         raw::write("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n")};
  for (int i = 0; i < 30; ++i) {
    steps.push_back(raw::waitUntilTold());
    steps.push_back(raw::write("x"));
  }
  slow.play(steps);
  request.setURL(NSURL::URLWithString(slow.url("/")));
  request.setTimeoutInterval(1);
  host->events.clear();
  host->start(request);
  tellUntilCompleted(slow);
  EXPECT_EQ(host->eventText(), "response 200, data, end");
}

// Neither does what is sent little by little, nor the time that the delegate takes to answer.
TEST_F(NSURLSessionTest, DoesNotTimeOutWhileItSendsOrWaitsForTheDelegate) {
  constexpr std::size_t piece = 2 << 20;
  constexpr int pieces = 32;
  RawServer slow;
  RawServer::Steps steps{raw::readHead()};
  for (int i = 0; i < pieces; ++i) {
    steps.push_back(raw::waitUntilTold());
    steps.push_back(raw::readBytes(piece));
  }
  steps.push_back(raw::write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"));
  slow.play(steps);
  auto request = requestFor(slow.url("/"), "PUT", std::string(piece * pieces, 'x'));
  request.setTimeoutInterval(1);
  host->start(request);
  tellUntilCompleted(slow);
  EXPECT_EQ(host->eventText(), "response 201, end");

  const std::string half(1'500'000, 'x');
  RawServer peer;
  peer.play({raw::readHead(),
             raw::write("HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n" + half),
             raw::waitUntilTold(), raw::write(half)});
  std::function<void(NSURLSessionResponseDisposition)> handler;
  host->onResponse = [&](auto given) { handler = given; };
  request = requestFor(peer.url("/"));
  request.setTimeoutInterval(0.2);
  host->events.clear();
  host->start(request);
  ASSERT_TRUE(runUntil([&] { return handler != nullptr; }));
  RawServer silent;  // of which a request times out later than that one would
  silent.play({raw::readHead(), raw::waitUntilTold()});
  const auto other = SessionHost::make();
  request.setURL(NSURL::URLWithString(silent.url("/")));
  EXPECT_EQ(other->fetch(request), "error -1001");
  EXPECT_EQ(host->eventText(), "response 200");
  peer.tell();
  handler(NSURLSessionResponseAllow);
  handler(NSURLSessionResponseCancel);
  ASSERT_TRUE(runUntil([&] { return host->events.size() > 2; }));
  EXPECT_EQ(host->eventText(), "response 200, data, end");
  EXPECT_EQ(host->body.size(), 2 * half.size());
}

TEST_F(NSURLSessionTest, RepeatsARequestOnAConnectionThatWasClosedOnlyWhereThatIsSafe) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na";
  // The server closes the kept connection only when the next request is there, so that the client
  // cannot know before.
  RawServer safe;
  safe.play({raw::readHead(), raw::write(answer), raw::readHead(), raw::close()});
  safe.play({raw::readHead(), raw::write(answer)});
  EXPECT_EQ(host->fetch(requestFor(safe.url("/"))), "response 200, data, end");
  EXPECT_EQ(host->fetch(requestFor(safe.url("/"), "PROPFIND")), "response 200, data, end");

  RawServer unsafe;
  unsafe.play({raw::readHead(), raw::write(answer)});
  unsafe.play({raw::readHead(), raw::close()});
  EXPECT_EQ(host->fetch(requestFor(unsafe.url("/"))), "response 200, data, end");
  EXPECT_EQ(host->fetch(requestFor(unsafe.url("/"), "POST", "x")), "error -1005");
}

TEST_F(NSURLSessionTest, RefusesWhatCannotBeSent) {
  EXPECT_EQ(host->fetch(NSMutableURLRequest()), "error -1000");
  EXPECT_EQ(host->fetch(requestFor("ftp://127.0.0.1/")), "error -1002");
  EXPECT_EQ(host->fetch(requestFor("http://eve:x@127.0.0.1:1/a b#c")), "error -1004");
  EXPECT_EQ(std::get<std::string>(host->error->userInfo().at("NSErrorFailingURLStringKey")),
            "http://127.0.0.1:1/a%20b");
  EXPECT_EQ(host->fetch(requestFor("http://no.such.host.invalid/")), "error -1003");
  auto request = requestFor("http://127.0.0.1:1/");
  request.setValue_forHTTPHeaderField("a\r\nX-Injected: b", "X");
  EXPECT_EQ(host->fetch(request), "error -1000");
  EXPECT_EQ(host->error->localizedDescription(), "The request cannot be sent.");

  RawServer peer;
  peer.play(
      {raw::readHead(), raw::write("HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\n\r\n")});
  const std::string longest = peer.url("/").append(64 * 1024 - peer.url("/").size(), 'x');
  EXPECT_EQ(host->fetch(requestFor(longest)), "response 414, end");
  EXPECT_EQ(host->fetch(requestFor(longest + 'x')), "error -1000");
  EXPECT_EQ(host->error->localizedDescription(),
            "The request cannot be sent. (its address is longer than 64 KiB)");
}

// The user and password of a URL are put to the delegate, which has the word; no other server hears
// of them, nor of what a server's redirect proposes.
TEST_F(NSURLSessionTest, ProposesTheCredentialOfTheURL) {
  std::vector<std::string> proposed;
  host->credential = [&](const NSURLAuthenticationChallenge& challenge) {
    const auto& credential = challenge.proposedCredential();
    proposed.push_back(credential ? credential->user() + ' ' + credential->password() : "-");
    return credential;
  };
  const auto urlWith = [&](const ScriptedServer& to, const char* path, const std::string& info) {
    return "http://" + info + "@127.0.0.1:" + std::to_string(to.port()) + path;
  };
  ScriptedServer other;
  server.expect({.path = "/a"}, asksForBasic);
  server.expect({.path = "/a", .credential = alicesBasic}, asksForBasic);
  host->fetch(requestFor(urlWith(server, "/a", "alice:secret")));
  server.expect({.path = "/a"}, redirectTo(urlWith(other, "/b", "eve:x")));
  other.expect({.path = "/b"}, asksForBasic);
  host->fetch(requestFor(urlWith(server, "/a", "alice:secret")));
  server.expect({.path = "/a"}, redirectTo(server.url("/b")));
  server.expect({.path = "/b"}, asksForBasic);
  server.expect({.path = "/b", .credential = alicesBasic});
  host->fetch(requestFor(urlWith(server, "/a", "alice:secret")));
  server.expect({.path = "/a"}, asksForBasic);
  host->fetch(requestFor(urlWith(server, "/a", "alice")));
  EXPECT_THAT(proposed, ElementsAre("alice secret", "-", "-", "alice secret", "-"))
      << "refused; on another server; on the same one; without password";
}

// All connections are held by requests that time out; the one that waits for one of theirs does not
// do so before it had its own time.
TEST_F(NSURLSessionTest, TheTimeOfARequestBeginsWhenItHasAConnection) {
  constexpr int connections = 256;
  RawServer silent;
  for (int i = 0; i < connections; ++i) silent.play({raw::readHead(), raw::waitUntilTold()});
  auto request = requestFor(silent.url("/silent"));
  request.setTimeoutInterval(1);
  for (int i = 0; i < connections; ++i) host->start(request);
  server.expect({.path = "/late"});
  request.setURL(NSURL::URLWithString(server.url("/late")));
  request.setTimeoutInterval(0.5);
  host->start(request);
  ASSERT_TRUE(runUntil([&] { return host->completions > connections; }));
  EXPECT_EQ(host->response->URL().path(), "/late");
  EXPECT_EQ(std::count(host->events.begin(), host->events.end(), "error -1001"), connections);
}

TEST_F(NSURLSessionTest, RunsManyTasksSideBySideAndLoopsWithinCalls) {
  constexpr int tasks = 50;
  for (int i = 0; i < tasks; ++i) server.expect({.path = "/a"}, {.body = "x"});
  bool hasLooped = false;
  host->onEvent = [&] {
    if (std::exchange(hasLooped, true)) return;
    EXPECT_TRUE(runUntil([&] { return host->completions == tasks - 1; })) << "from within a call";
  };
  for (int i = 0; i < tasks; ++i) host->start(requestFor(server.url("/a")));
  EXPECT_TRUE(runUntil([&] { return host->completions == tasks; }));
  EXPECT_EQ(host->error, nullptr);
}

}  // namespace
}  // namespace quillmere
