#include "support/https_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace velmor::test {
namespace {

std::string to_pem(const std::function<int(BIO*)>& write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return out;
}

// A self-signed certificate for the loopback address, valid for a day.
std::pair<std::string, std::string> make_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
        std::string text(ext);
        auto eq = text.find('=');
        X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
        X509_add_ext(cert, e, -1);
        X509_EXTENSION_free(e);
    }
    X509_sign(cert, key, EVP_sha256());
    std::string cert_pem = to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
    std::string key_pem = to_pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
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
};

namespace {

// Makes the certificate, starts the server with `route` for every GET and listens.
void start(HttpsServer::Impl& impl, httplib::Server::Handler route) {
    auto [cert, key] = make_certificate();
    impl.cert_pem = cert;
    write_all(impl.folder / "cert.pem", cert);
    write_all(impl.folder / "key.pem", key);
    impl.server = std::make_unique<httplib::SSLServer>((impl.folder / "cert.pem").c_str(),
                                                       (impl.folder / "key.pem").c_str());
    if (!impl.server->is_valid()) throw std::runtime_error("https test server could not start");
    impl.server->Get(".*", std::move(route));
    // Bound and listening from here on: connections wait in the backlog until the loop runs.
    impl.port = impl.server->bind_to_any_port("127.0.0.1");
    impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
}

}  // namespace

HttpsServer::HttpsServer(Handler handler) : impl_(std::make_unique<Impl>()) {
    start(*impl_, [handler](const httplib::Request& request, httplib::Response& response) {
        auto reply = handler(request.path);
        response.status = reply.status;
        response.set_content(reply.body, "application/octet-stream");
    });
}

HttpsServer::HttpsServer(Generated body) : impl_(std::make_unique<Impl>()) {
    start(*impl_, [bytes = body.bytes](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(static_cast<std::size_t>(bytes), "application/octet-stream",
                                      [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                          static const std::string piece(64 * 1024, 'x');
                                          return sink.write(piece.data(), std::min(length, piece.size()));
                                      });
    });
}

HttpsServer::~HttpsServer() {
    impl_->server->stop();
    impl_->thread.join();
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(impl_->port) + path;
}

const std::string& HttpsServer::certificate_pem() const { return impl_->cert_pem; }

}  // namespace velmor::test
