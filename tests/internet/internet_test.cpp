// SPDX-License-Identifier: GPL-3.0-or-later
// The validation request and the FTP upload against real servers on
// 127.0.0.1 (tests/servers/*.py), with the faults those servers play.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "internet/ftp_upload.h"
#include "internet/http_post.h"
#include "tests/support/paths.h"
#include "tests/support/test_servers.h"

namespace kestrum {
namespace {

using test::LocalServer;

const char* kIgc = "AXXX001 test\r\nHFDTE150624\r\nB1200004630000N00800000EA0100001000\r\n";

TEST(ValidationReply, Shapes) {
    struct Case {
        const char* reply;
        bool wellFormed, passed;
    };
    const Case cases[] = {
        {R"({"result":"PASSED","status":"IGC_PASSED"})", true, true},
        {" {\n \"status\" : \"IGC_PASSED\", \"x\": [1, {\"y\": null}], \"result\":\"PASSED\" }\r\n", true, true},
        {R"({"result":"PASSED","status":"IGC_FAILED"})", true, false},
        {R"({"result":"passed","status":"IGC_PASSED"})", true, false},  // case matters
        {R"({"result":"FAILED"})", true, false},
        {R"({})", true, false},
        {"", false, false},
        {"<html>PASSED IGC_PASSED</html>", false, false},
        {R"({"result":"PASSED","status":"IGC_PASSED")", false, false},   // unclosed
        {R"({"result":"PASSED","status":"IGC_PASSED"} trailing)", false, false},
        {R"({result:"PASSED","status":"IGC_PASSED"})", false, false},   // key not quoted
        {R"(["result","PASSED"])", false, false},
    };
    for (const Case& c : cases) {
        const ValidationVerdict v = check_validation_reply(c.reply);
        EXPECT_EQ(v.wellFormed, c.wellFormed) << c.reply;
        EXPECT_EQ(v.passed, c.passed) << c.reply;
    }
    // Deep nesting is refused, not recursed into without end.
    std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(check_validation_reply(deep).wellFormed);
}

TEST(ValidationRequest, FormBodyAndAddresses) {
    const std::string body = validation_form_body("my \"flight\".igc", "ABC");
    EXPECT_EQ(body,
              "--BoundaryForKestrumOnlineIgcValidation\r\n"
              "Content-Disposition: form-data; name=\"igcfile\"; filename=\"my _flight_.igc\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\nABC\r\n"
              "--BoundaryForKestrumOnlineIgcValidation--\r\n");
    EXPECT_EQ(validation_url("igc.example.org"), "https://igc.example.org/api/vali/json");
    EXPECT_EQ(validation_url("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/api/vali/json");
    EXPECT_EQ(validation_url("https://h/other/path"), "https://h/other/path");
    EXPECT_EQ(redact_url("https://jo:secret@h:1/x"), "https://h:1/x");
    EXPECT_EQ(redact_url("https://h/x@y"), "https://h/x@y");
}

class Validation : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new LocalServer("validation"); }
    static void TearDownTestSuite() { delete server_; }
    void SetUp() override {
        if (server_->port() == 0) GTEST_SKIP() << server_->why_not();
    }
    HttpPostResult post(const std::string& kase, long timeoutMs = 30000) {
        HttpPostRequest r;
        // The password in the address must never come back in a message.
        r.url = "http://user:hunter2@127.0.0.1:" + std::to_string(server_->port()) + "/" + kase + "/api/vali/json";
        r.body = validation_form_body("t.igc", kIgc);
        r.contentType = std::string("multipart/form-data; boundary=") + kValidationBoundary;
        r.userAgent = "Kestrum 0.10 (Linux)";
        r.timeoutMs = timeoutMs;
        r.trace = [this](const std::string& line) { trace_ += line + "\n"; };
        url_ = r.url;
        return http_post(r);
    }
    static LocalServer* server_;
    std::string trace_, url_;
};
LocalServer* Validation::server_ = nullptr;

TEST_F(Validation, PassedAndFailedAnswers) {
    HttpPostResult r = post("passed");
    ASSERT_EQ(r.outcome, HttpOutcome::Ok) << r.detail;
    EXPECT_TRUE(check_validation_reply(r.reply).passed) << r.reply;
    r = post("failed");
    ASSERT_EQ(r.outcome, HttpOutcome::Ok);
    const ValidationVerdict v = check_validation_reply(r.reply);
    EXPECT_TRUE(v.wellFormed);
    EXPECT_FALSE(v.passed);
    EXPECT_EQ(trace_.find("hunter2"), std::string::npos) << trace_;
}

TEST_F(Validation, FaultsEndWithAClearMessage) {
    struct Case {
        const char* kase;
        HttpOutcome outcome;
        const char* says;
    };
    const Case cases[] = {
        {"error500", HttpOutcome::HttpError, "HTTP status 500"},
        {"slow", HttpOutcome::TimedOut, "Validation timed out"},
        {"huge", HttpOutcome::TooLarge, "too large"},
    };
    for (const Case& c : cases) {
        const HttpPostResult r = post(c.kase, 1500);
        EXPECT_EQ(r.outcome, c.outcome) << c.kase << ": " << r.detail;
        const std::string text = http_failure_text(r, url_, 1500);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
    // Not an answer: the request worked, the reply is no verdict.
    for (const char* kase : {"garbage", "empty"}) {
        const HttpPostResult r = post(kase);
        EXPECT_EQ(r.outcome, HttpOutcome::Ok);
        EXPECT_FALSE(check_validation_reply(r.reply).wellFormed) << kase;
    }
}

TEST(ValidationConnect, RefusedConnection) {
    // A port nobody listens on: bind one, note it, close it.
    HttpPostRequest r;
    r.url = "http://127.0.0.1:1/api/vali/json";
    r.body = "x";
    r.contentType = "text/plain";
    const HttpPostResult res = http_post(r);
    EXPECT_EQ(res.outcome, HttpOutcome::CannotConnect) << res.detail;
    EXPECT_NE(http_failure_text(res, r.url, 30000).find("Could not connect to validation server"), std::string::npos);
}

class FtpUpload : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new LocalServer("ftp"); }
    static void TearDownTestSuite() { delete server_; }
    void SetUp() override {
        if (server_->port() == 0) GTEST_SKIP() << server_->why_not();
    }
    FtpUploadRequest request(const std::string& local, const std::string& remote) {
        FtpUploadRequest r;
        r.address = "127.0.0.1:" + std::to_string(server_->port()) + "/flights";
        r.remoteName = remote;
        r.user = "pilot";
        r.password = "s3cret word";
        r.passive = true;
        r.localPath = local;
        r.timeoutMs = 5000;
        r.trace = [this](const std::string& line) { trace_ += line + "\n"; };
        return r;
    }
    static LocalServer* server_;
    test::TempDir dir_;
    std::string trace_;
};
LocalServer* FtpUpload::server_ = nullptr;

std::string random_bytes(size_t n) {
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

TEST_F(FtpUpload, FileArrivesByteForByteInBothModes) {
    const std::string data = random_bytes(300000) + "\r\n\n\r";  // binary: line ends untouched
    const auto local = dir_ / "flight 1.igc";
    std::ofstream(local, std::ios::binary) << data;
    for (bool passive : {true, false}) {
        FtpUploadRequest r = request(local.string(), passive ? "p.igc" : "");
        r.passive = passive;
        if (!passive) r.address = "ftp://" + r.address;  // the same host with its scheme typed
        const FtpUploadResult res = ftp_upload(r);
        ASSERT_EQ(res.rc, 0) << res.message << "\n" << trace_;
        const auto arrived = server_->root() / "flights" / (passive ? "p.igc" : "flight 1.igc");
        EXPECT_EQ(test::read_file(arrived), data);
    }
    EXPECT_EQ(trace_.find("s3cret"), std::string::npos) << "the password reached the debug log";
    EXPECT_NE(trace_.find("PASS ****"), std::string::npos);
}

TEST_F(FtpUpload, FailuresSayWhatWentWrong) {
    const auto local = dir_ / "f.igc";
    std::ofstream(local, std::ios::binary) << kIgc;
    FtpUploadRequest wrong = request(local.string(), "f.igc");
    wrong.password = "nope";
    FtpUploadResult res = ftp_upload(wrong);
    EXPECT_NE(res.rc, 0);
    EXPECT_EQ(res.errorName, "LOGIN_FAILURE");
    EXPECT_EQ(res.message, "The server refused the user ID or the password.\nCheck both and send the file again.");

    FtpUploadRequest missing = request(local.string(), "f.igc");
    missing.address = "127.0.0.1:" + std::to_string(server_->port()) + "/missing";
    res = ftp_upload(missing);
    EXPECT_NE(res.rc, 0);
    EXPECT_EQ(res.message.rfind("The server refused the file", 0), 0u) << res.message;
    EXPECT_NE(res.message.find(": \"550 "), std::string::npos) << res.message;  // the server's own words

    const auto big = dir_ / "stop-midway.bin";
    std::ofstream(big, std::ios::binary) << random_bytes(64 * 1024 * 1024);
    res = ftp_upload(request(big.string(), "stop-midway.bin"));
    EXPECT_NE(res.rc, 0);
    EXPECT_EQ(res.step, "upload") << res.message;

    FtpUploadRequest noFile = request((dir_ / "absent.igc").string(), "x.igc");
    res = ftp_upload(noFile);
    EXPECT_NE(res.rc, 0);
    EXPECT_NE(res.message.find("absent.igc"), std::string::npos) << res.message;
    EXPECT_EQ(res.message.find("s3cret"), std::string::npos);
}

TEST(FtpAddress, TypedFormsReachTheSameHost) {
    struct Case {
        const char* address;
        const char* remote;
        const char* url;
    };
    const Case cases[] = {
        {"files.example.org", "a.igc", "ftp://files.example.org/a.igc"},
        {"http://files.example.org", "a.igc", "ftp://files.example.org/a.igc"},
        {"ftp://files.example.org/", "a.igc", "ftp://files.example.org/a.igc"},
        {" files.example.org:2121/up/ ", "my flight.igc", "ftp://files.example.org:2121/up/my%20flight.igc"},
        {"jo@files.example.org", "", "ftp://files.example.org/local.igc"},
        {"", "a.igc", ""},
        {"http://", "a.igc", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ftp_target_url(c.address, c.remote, "/tmp/local.igc"), c.url) << c.address;
}

}  // namespace
}  // namespace kestrum
