// The description helpers of the GStreamer engine, and its pool of DTLS keys.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <tuple>

#include "RTCGstCertificates.h"
#include "RTCGstSdpUtils.h"

namespace {

/// Each fingerprint as "algorithm value".
std::vector<std::string> printsOf(const std::string& sdp) {
    std::vector<std::string> out;
    for (const auto& print : rtcgst::fingerprints(rtcgst::parseSdp(sdp).get())) {
        out.push_back(print.algorithm + " " + print.value);
    }
    return out;
}

TEST(GStreamerSdpUtilsTest, TurnUrisCarryPercentEncodedRestCredentialsOverUdp) {
    for (const auto& [url, user, password, expected, loopback] :
         {std::tuple{"turn:127.0.0.1:3478", "1700000000:alice", "ab/c+d=",
                     "turn://1700000000%3Aalice:ab%2Fc%2Bd%3D@127.0.0.1:3478?transport=udp", true},
          std::tuple{"turn:turn.example.org?transport=TCP", "alice", "p",
                     "turn://alice:p@turn.example.org:3478?transport=tcp", false},
          std::tuple{"turns:[::1]:5350", "alice", "p", "turns://alice:p@[::1]:5350?transport=udp",
                     true}}) {
        auto uri = rtcgst::turnUriForUrl(url, user, password);
        ASSERT_TRUE(uri) << url;
        EXPECT_EQ(uri->uri, expected);
        EXPECT_EQ(uri->loopback, loopback) << url;
        EXPECT_EQ(uri->redacted.find("alice"), std::string::npos) << uri->redacted;
    }

    for (const char* bad : {"stun:127.0.0.1:3478", "turn:", "turn:host:99999", "turn:host:12a",
                            "turn:[::1", "http://host", "turn:ho st:1"}) {
        EXPECT_FALSE(rtcgst::turnUriForUrl(bad, "u", "p")) << bad;
    }
}

TEST(GStreamerSdpUtilsTest, OnlyRelayCandidatesSurviveWithoutTheirRelatedAddress) {
    const std::string relay =
        "candidate:3 1 UDP 16777215 127.0.0.1 50000 typ relay raddr 192.168.1.20 rport 41000";
    const std::string host = "candidate:1 1 UDP 2015363327 192.168.1.20 41000 typ host";
    const std::string srflx =
        "candidate:2 1 UDP 1679819007 203.0.113.9 41000 typ srflx raddr 192.168.1.20 rport 41000";
    EXPECT_TRUE(rtcgst::isRelayCandidate(relay));
    EXPECT_FALSE(rtcgst::isRelayCandidate(host));
    EXPECT_FALSE(rtcgst::isRelayCandidate(srflx));
    EXPECT_FALSE(rtcgst::isRelayCandidate("candidate:9 1 UDP 1 10.0.0.1 1 typ hostrelay"));
    EXPECT_EQ(rtcgst::sanitizeRelayCandidate(relay),
              "candidate:3 1 UDP 16777215 127.0.0.1 50000 typ relay raddr 0.0.0.0 rport 0");

    auto sdp = rtcgst::parseSdp("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=" + host +
                                "\r\na=" + relay + "\r\na=" + srflx + "\r\na=mid:audio0\r\n");
    ASSERT_TRUE(sdp);
    rtcgst::filterCandidates(sdp.get());
    std::string filtered = rtcgst::sdpText(sdp.get());
    EXPECT_EQ(filtered.find("192.168.1.20"), std::string::npos) << filtered;
    EXPECT_EQ(filtered.find("203.0.113.9"), std::string::npos) << filtered;
    EXPECT_NE(filtered.find("typ relay raddr 0.0.0.0 rport 0"), std::string::npos);
    EXPECT_NE(filtered.find("a=mid:audio0"), std::string::npos);
}

TEST(GStreamerSdpUtilsTest, FingerprintsAreRewrittenAndReadNormalized) {
    auto sdp = rtcgst::parseSdp(
        "v=0\r\na=fingerprint:SHA-256 ab:cd\r\nm=audio 9 X 111\r\na=fingerprint:sha-256 AB:CD\r\n"
        "m=video 9 X 96\r\na=fingerprint:sha-1 01:02\r\n");
    ASSERT_TRUE(sdp);
    EXPECT_EQ(printsOf(rtcgst::sdpText(sdp.get())),
              (std::vector<std::string>{"sha-256 AB:CD", "sha-256 AB:CD", "sha-1 01:02"}));
    rtcgst::replaceFingerprints(sdp.get(), "11:22");
    EXPECT_EQ(printsOf(rtcgst::sdpText(sdp.get())), std::vector<std::string>(3, "sha-256 11:22"));
    EXPECT_FALSE(RTCGstCertificates::fingerprintOfPem("not a certificate"));
}

TEST(GStreamerSdpUtilsTest, MediaLinesKeepOrderPayloadTypesAndDirections) {
    std::string offer =
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 100 101\r\na=mid:0\r\na=recvonly\r\n"
        "a=rtpmap:100 vp8/90000\r\na=rtpmap:101 rtx/90000\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 109\r\na=mid:1\r\na=rtpmap:109 opus/48000/2\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n";
    std::vector<std::tuple<std::string, std::string, int, int, std::string>> lines;
    for (const auto& line : rtcgst::mediaLines(rtcgst::parseSdp(offer).get())) {
        lines.emplace_back(line.kind, line.mid, line.vp8PayloadType, line.opusPayloadType,
                           line.direction);
    }
    EXPECT_EQ(lines, (decltype(lines){{"video", "0", 100, -1, "recvonly"},
                                      {"audio", "1", -1, 109, "sendrecv"},
                                      {"application", "2", -1, -1, "sendrecv"}}));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
/// Bits of an RSA key and its number of primes; {0, 0} if it is none.
std::pair<int, int> rsaShape(const RSA* rsa) {
    return rsa ? std::pair{RSA_bits(rsa), 2 + RSA_get_multi_prime_extra_count(rsa)}
               : std::pair{0, 0};
}

std::pair<int, int> legacyRsaKey() {
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    auto shape = RSA_generate_key_ex(rsa, 2048, e, nullptr) == 1 ? rsaShape(rsa) : std::pair{0, 0};
    BN_free(e);
    RSA_free(rsa);
    return shape;
}

TEST(GStreamerSdpUtilsTest, RsaKeysHaveThreePrimesOnlyWhileAsked) {
    RTCGstCertificates pool(0);
    auto certificate = pool.generate(RTCKeyTypeRSA, 60'000);
    ASSERT_TRUE(certificate);
    BIO* bio = BIO_new_mem_buf(certificate->privateKey().data(), -1);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EXPECT_EQ(rsaShape(key ? EVP_PKEY_get0_RSA(key) : nullptr), std::pair(2048, 2));
    EVP_PKEY_free(key);

    std::pair<int, int> inside;
    std::pair<int, int> otherThread;
    RTCGstCertificates::withThreePrimeRsaKeys([&] {
        std::thread([&] { otherThread = legacyRsaKey(); }).join();
        inside = legacyRsaKey();
    });
    EXPECT_EQ(inside, std::pair(2048, 3));
    EXPECT_EQ(otherThread, std::pair(2048, 2));
    EXPECT_EQ(legacyRsaKey(), std::pair(2048, 2));  // OpenSSL's own default again
}
#pragma GCC diagnostic pop

TEST(GStreamerSdpUtilsTest, EveryCertificateHasItsOwnKeyAndTheRefillWaitsForTheEngine) {
    std::promise<void> entered;
    std::promise<void> release;
    RTCGstCertificates pool(2, [&] {
        entered.set_value();
        release.get_future().wait();
    });
    std::set<std::string> keys;
    for (int i = 0; i < 3; ++i) {  // the first one most likely before any key is ready
        auto certificate = pool.generate(RTCKeyTypeRSA, 60'000);
        ASSERT_TRUE(certificate);
        keys.insert(certificate->privateKey());
    }
    EXPECT_EQ(keys.size(), 3u);
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_LE(pool.readyCount(), 1u);  // only the first key before the engine is set up
    release.set_value();
    EXPECT_TRUE(pool.waitUntilFull(60));
    auto pooled = pool.generate(RTCKeyTypeRSA, 60'000);
    ASSERT_TRUE(pooled);
    EXPECT_FALSE(keys.count(pooled->privateKey()));
}

}  // namespace
