/*
 * Runs an HTTPS server on a loopback port inside the test process, with a certificate made anew
 * for each instance. The constructors share one order: `Impl::start` makes the certificate and the
 * TLS server, the routes are registered, and `listen` binds a port and runs the accept loop on a
 * thread. Handlers run on the HTTP library's threads, so the recorded requests are shared with the
 * test under a mutex. The destructor ends the loop and joins the thread before the state they use
 * goes away.
 */
#include "support/https_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace velmor::test {
namespace {

// The text is copied out before BIO_free, because `data` points into the BIO's own buffer.
std::string to_pem(const std::function<int(BIO*)>& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return out;
}

// A self-signed certificate for the loopback address or a host name, valid for a day.
std::pair<std::string, std::string> make_certificate(const std::string& host) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extensions added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting a minute in the past keeps a client whose clock is slightly behind from finding the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients match an IP address against IP entries and a name against DNS entries, so the kind
    // must fit the host: "mail.test" gives "subjectAltName=DNS:mail.test".
    const std::string alt_name = (host == "127.0.0.1" ? "subjectAltName=IP:" : "subjectAltName=DNS:") + host;
    for (const std::string& text : {alt_name, std::string("basicConstraints=critical,CA:TRUE")}) {
        // Only the first '=' splits, so the second text becomes the name "basicConstraints" and
        // the value "critical,CA:TRUE".
        auto eq = text.find('=');
        X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
        // X509_add_ext stores a copy, so the extension is still ours to free.
        X509_add_ext(cert, e, -1);
        X509_EXTENSION_free(e);
    }
    // Signing comes last, since the signature covers the fields and extensions set above.
    X509_sign(cert, key, EVP_sha256());
    std::string cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
    std::string key_pem =
        to_pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return {cert_pem, key_pem};
}

}  // namespace

struct HttpsServer::Impl {
    TempDir folder;
    std::string cert_pem;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    // Guards `requests`, which handler threads append to while the test reads; mutable so that the
    // const `requests()` can lock it.
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;

    void start(const std::string& host);
};

void HttpsServer::Impl::start(const std::string& host) {
    auto [cert, key] = make_certificate(host);
    cert_pem = cert;
    write_all(folder / "cert.pem", cert);
    write_all(folder / "key.pem", key);
    // The server loads both PEM files by path, so they must be written in full before this line.
    server = std::make_unique<httplib::SSLServer>((folder / "cert.pem").c_str(), (folder / "key.pem").c_str());
    if (!server->is_valid()) throw std::runtime_error("https test server could not start");
}

namespace {

// Headers are added one by one, so a name that occurs twice in the reply is sent twice.
void answer(const HttpsServer::Reply& reply, httplib::Response& response) {
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(reply.body, "application/octet-stream");
}

}  // namespace

HttpsServer::HttpsServer(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->start("127.0.0.1");
    impl_->server->Get(".*", [handler](const httplib::Request& request, httplib::Response& response) {
        answer(handler(request.path), response);
    });
    listen();
}

HttpsServer::HttpsServer(Generated body) : impl_(std::make_unique<Impl>()) {
    impl_->start("127.0.0.1");
    impl_->server->Get(".*", [bytes = body.bytes](const httplib::Request&, httplib::Response& response) {
        // The library calls the provider again until the full length is sent, passing the bytes
        // still due as `length`. For 100000 bytes the first call writes 65536 and the second
        // 34464.
        response.set_content_provider(static_cast<std::size_t>(bytes), "application/octet-stream",
                                      [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                          static const std::string piece(64 * 1024, 'x');
                                          return sink.write(piece.data(), std::min(length, piece.size()));
                                      });
    });
    listen();
}

HttpsServer::HttpsServer(const std::string& host_name, RequestHandler handler) : impl_(std::make_unique<Impl>()) {
    impl_->start(host_name);
    auto record = [this, handler](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.path;
        recorded.path = request.path;
        for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
        recorded.body = request.body;
        recorded.body_size = request.body.size();
        recorded.client_port = request.remote_port;
        {
            // The request is stored before the handler answers, so a client that has its answer
            // finds the request in `requests()`. The lock ends before the handler runs, which may
            // therefore call `requests()` itself.
            std::lock_guard lock(impl_->mutex);
            impl_->requests.push_back(recorded);
        }
        answer(handler(recorded), response);
    };
    impl_->server->Get(".*", record);
    impl_->server->Post(".*", record);
    listen();
}

// Comes last in each constructor, because the routes must be in place before the loop starts to
// serve.
void HttpsServer::listen() {
    // Bound and listening from here on: connections wait in the backlog until the loop runs.
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // A stop before the loop runs would be lost, and the destructor would wait for ever.
    while (!impl_->server->is_running()) std::this_thread::yield();
}

std::uint16_t HttpsServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::vector<RecordedRequest> HttpsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

HttpsServer::~HttpsServer() {
    // Stopping makes `listen_after_bind` return, which lets the join finish; a thread still
    // joinable when `impl_` is destroyed would end the process.
    impl_->server->stop();
    impl_->thread.join();
}

// The address is used even when the certificate was made for a host name; such a test builds its
// URL from that name and `port()`.
std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

const std::string& HttpsServer::certificate_pem() const { return impl_->cert_pem; }

}  // namespace velmor::test
