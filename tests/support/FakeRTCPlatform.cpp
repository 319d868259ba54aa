#include "support/FakeRTCPlatform.h"

#include <algorithm>

namespace {

bool usableUrl(const std::string& url) {
    for (const char* scheme : {"turn:", "turns:", "stun:", "stuns:"}) {
        if (url.rfind(scheme, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::vector<RTCVideoCodecInfoPtr> defaultCodecs() {
    return {std::make_shared<RTCVideoCodecInfo>(kRTCVideoCodecVp8Name),
            std::make_shared<RTCVideoCodecInfo>(kRTCVideoCodecVp9Name),
            std::make_shared<RTCVideoCodecInfo>(kRTCVideoCodecH264Name)};
}

}  // namespace

// ---- Factory -------------------------------------------------------------------

FakeRTCPeerConnectionFactory::FakeRTCPeerConnectionFactory(
    std::shared_ptr<FakeRTCContext> context, std::string name,
    RTCDefaultVideoEncoderFactoryPtr encoderFactory,
    RTCDefaultVideoDecoderFactoryPtr decoderFactory,
    std::shared_ptr<FakeRTCAudioSession> audioSession)
    : context_(std::move(context)),
      name_(std::move(name)),
      encoderFactory_(std::move(encoderFactory)),
      decoderFactory_(std::move(decoderFactory)),
      audioSession_(std::move(audioSession)) {}

RTCPeerConnectionPtr FakeRTCPeerConnectionFactory::peerConnectionWithConfiguration(
    const RTCConfigurationPtr& configuration, const RTCMediaConstraintsPtr& constraints,
    const std::shared_ptr<RTCPeerConnectionDelegate>& delegate) {
    bool usable = configuration != nullptr && !lockedCopy(mutex_, failsPeerConnections_);
    if (usable && configuration->iceServers()) {
        for (const auto& server : *configuration->iceServers()) {
            for (const auto& url : server ? server->urlStrings() : std::vector<std::string>{}) {
                usable = usable && usableUrl(url);
            }
        }
    }
    if (!usable) {
        context_->record(name_ + ".peerConnection(nil)");
        return nullptr;
    }
    auto pc = std::make_shared<FakeRTCPeerConnection>(context_, context_->nextName("pc"),
                                                      configuration, constraints, delegate);
    context_->record(name_ + ".peerConnection(" + pc->name() + ")");
    lockedAppend(mutex_, peerConnections_, pc);
    return pc;
}

RTCAudioSourcePtr FakeRTCPeerConnectionFactory::audioSourceWithConstraints(
    const RTCMediaConstraintsPtr& constraints) {
    context_->record(name_ + ".audioSource()");
    auto source = std::make_shared<FakeRTCAudioSource>(constraints, audioSession_);
    lockedAppend(mutex_, audioSources_, source);
    return source;
}

RTCAudioTrackPtr FakeRTCPeerConnectionFactory::audioTrackWithSource(const RTCAudioSourcePtr& source,
                                                                    const std::string& trackId) {
    context_->record(name_ + ".audioTrack(" + trackId + ")");
    auto track = std::make_shared<FakeRTCAudioTrack>(
        context_, trackId, std::dynamic_pointer_cast<FakeRTCAudioSource>(source));
    lockedAppend(mutex_, audioTracks_, track);
    return track;
}

RTCVideoSourcePtr FakeRTCPeerConnectionFactory::videoSource() {
    auto source = std::make_shared<FakeRTCVideoSource>(context_, context_->nextName("videoSource"));
    context_->record(name_ + ".videoSource(" + source->name() + ")");
    lockedAppend(mutex_, videoSources_, source);
    return source;
}

RTCVideoTrackPtr FakeRTCPeerConnectionFactory::videoTrackWithSource(const RTCVideoSourcePtr& source,
                                                                    const std::string& trackId) {
    context_->record(name_ + ".videoTrack(" + trackId + ")");
    auto track = std::make_shared<FakeRTCVideoTrack>(context_, trackId, source);
    if (auto fake = std::dynamic_pointer_cast<FakeRTCVideoSource>(source)) {
        fake->attachTrack(track);
    }
    lockedAppend(mutex_, videoTracks_, track);
    return track;
}

// ---- Platform ------------------------------------------------------------------

std::shared_ptr<FakeRTCPlatform> FakeRTCPlatform::install() {
    auto platform = std::make_shared<FakeRTCPlatform>();
    RTCPlatform::install(platform);
    return platform;
}

void FakeRTCPlatform::uninstall() {
    RTCPlatform::install(nullptr);
}

FakeRTCPlatform::FakeRTCPlatform()
    : context_(std::make_shared<FakeRTCContext>()),
      audioSession_(std::make_shared<FakeRTCAudioSession>(context_)),
      encoderCodecs_(defaultCodecs()),
      decoderCodecs_(defaultCodecs()),
      devices_(FakeRTCDefaultCaptureDevices()) {}

RTCPeerConnectionFactoryPtr FakeRTCPlatform::peerConnectionFactory(
    const RTCDefaultVideoEncoderFactoryPtr& encoderFactory,
    const RTCDefaultVideoDecoderFactoryPtr& decoderFactory) {
    auto factory = std::make_shared<FakeRTCPeerConnectionFactory>(
        context_, context_->nextName("factory"), encoderFactory, decoderFactory, audioSession_);
    context_->record("platform.peerConnectionFactory(" + factory->name() + ")");
    lockedAppend(mutex_, factories_, factory);
    return factory;
}

RTCCameraVideoCapturerPtr FakeRTCPlatform::cameraVideoCapturer(
    const std::shared_ptr<RTCVideoCapturerDelegate>& delegate) {
    auto capturer = std::make_shared<FakeRTCCameraVideoCapturer>(
        context_, context_->nextName("capturer"), delegate);
    context_->record("platform.cameraVideoCapturer(" + capturer->name() + ")");
    lockedAppend(mutex_, capturers_, capturer);
    return capturer;
}

RTCCertificatePtr FakeRTCPlatform::generateCertificate(RTCKeyType keyType, int64_t expiresMs) {
    context_->record("platform.generateCertificate(" + std::to_string(keyType) + "," +
                     std::to_string(expiresMs) + ")");
    std::lock_guard lock(mutex_);
    RTCCertificatePtr certificate;
    if (!failsCertificates_) {
        const std::string n = std::to_string(certificates_.size() + 1);
        certificate = std::make_shared<RTCCertificate>(
            "-----BEGIN PRIVATE KEY-----\nfake key " + n + "\n-----END PRIVATE KEY-----\n",
            "-----BEGIN CERTIFICATE-----\nfake certificate " + n + "\n-----END CERTIFICATE-----\n",
            expiresMs);
    }
    certificates_.push_back(CertificateRequest{keyType, expiresMs, certificate});
    return certificate;
}

void FakeRTCPlatform::setProximityMonitoringEnabled(bool enabled) {
    context_->record("device.setProximityMonitoringEnabled(" + std::to_string(enabled ? 1 : 0) +
                     ")");
    std::lock_guard lock(mutex_);
    proximity_ = enabled;
    proximityHistory_.push_back(enabled);
}

FakeRTCPlatform::List<FakeRTCPeerConnection> FakeRTCPlatform::peerConnections() const {
    // Names are numbered in creation order across factories.
    std::vector<std::shared_ptr<FakeRTCPeerConnection>> all;
    for (const auto& factory : factories()) {
        for (const auto& pc : factory->peerConnections()) {
            all.push_back(pc);
        }
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return std::stoul(a->name().substr(2)) < std::stoul(b->name().substr(2));
    });
    return all;
}

std::shared_ptr<FakeRTCPeerConnection> FakeRTCPlatform::lastPeerConnection() const {
    return last(peerConnections());
}
