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

void FakeRTCPeerConnectionFactory::setFailsPeerConnections(bool fails) {
    std::lock_guard lock(mutex_);
    failsPeerConnections_ = fails;
}

RTCPeerConnectionPtr FakeRTCPeerConnectionFactory::peerConnectionWithConfiguration(
    const RTCConfigurationPtr& configuration, const RTCMediaConstraintsPtr& constraints,
    const std::shared_ptr<RTCPeerConnectionDelegate>& delegate) {
    bool usable = configuration != nullptr;
    if (usable && configuration->iceServers()) {
        for (const auto& server : *configuration->iceServers()) {
            for (const auto& url : server ? server->urlStrings() : std::vector<std::string>{}) {
                usable = usable && usableUrl(url);
            }
        }
    }
    {
        std::lock_guard lock(mutex_);
        usable = usable && !failsPeerConnections_;
    }
    if (!usable) {
        context_->record(name_ + ".peerConnection(nil)");
        return nullptr;
    }
    auto pc = std::make_shared<FakeRTCPeerConnection>(context_, context_->nextName("pc"),
                                                      configuration, constraints, delegate);
    context_->record(name_ + ".peerConnection(" + pc->name() + ")");
    std::lock_guard lock(mutex_);
    peerConnections_.push_back(pc);
    return pc;
}

RTCAudioSourcePtr FakeRTCPeerConnectionFactory::audioSourceWithConstraints(
    const RTCMediaConstraintsPtr& constraints) {
    context_->record(name_ + ".audioSource()");
    auto source = std::make_shared<FakeRTCAudioSource>(constraints, audioSession_);
    std::lock_guard lock(mutex_);
    audioSources_.push_back(source);
    return source;
}

RTCAudioTrackPtr FakeRTCPeerConnectionFactory::audioTrackWithSource(const RTCAudioSourcePtr& source,
                                                                    const std::string& trackId) {
    context_->record(name_ + ".audioTrack(" + trackId + ")");
    auto track = std::make_shared<FakeRTCAudioTrack>(
        context_, trackId, std::dynamic_pointer_cast<FakeRTCAudioSource>(source));
    std::lock_guard lock(mutex_);
    audioTracks_.push_back(track);
    return track;
}

RTCVideoSourcePtr FakeRTCPeerConnectionFactory::videoSource() {
    auto source = std::make_shared<FakeRTCVideoSource>(context_, context_->nextName("videoSource"));
    context_->record(name_ + ".videoSource(" + source->name() + ")");
    std::lock_guard lock(mutex_);
    videoSources_.push_back(source);
    return source;
}

RTCVideoTrackPtr FakeRTCPeerConnectionFactory::videoTrackWithSource(const RTCVideoSourcePtr& source,
                                                                    const std::string& trackId) {
    context_->record(name_ + ".videoTrack(" + trackId + ")");
    auto track = std::make_shared<FakeRTCVideoTrack>(context_, trackId, source);
    if (auto fake = std::dynamic_pointer_cast<FakeRTCVideoSource>(source)) {
        fake->attachTrack(track);
    }
    std::lock_guard lock(mutex_);
    videoTracks_.push_back(track);
    return track;
}

std::vector<std::shared_ptr<FakeRTCPeerConnection>> FakeRTCPeerConnectionFactory::peerConnections()
    const {
    std::lock_guard lock(mutex_);
    return peerConnections_;
}

std::vector<std::shared_ptr<FakeRTCAudioSource>> FakeRTCPeerConnectionFactory::audioSources()
    const {
    std::lock_guard lock(mutex_);
    return audioSources_;
}

std::vector<std::shared_ptr<FakeRTCAudioTrack>> FakeRTCPeerConnectionFactory::audioTracks() const {
    std::lock_guard lock(mutex_);
    return audioTracks_;
}

std::vector<std::shared_ptr<FakeRTCVideoSource>> FakeRTCPeerConnectionFactory::videoSources()
    const {
    std::lock_guard lock(mutex_);
    return videoSources_;
}

std::vector<std::shared_ptr<FakeRTCVideoTrack>> FakeRTCPeerConnectionFactory::videoTracks() const {
    std::lock_guard lock(mutex_);
    return videoTracks_;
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
    std::lock_guard lock(mutex_);
    factories_.push_back(factory);
    return factory;
}

std::vector<RTCVideoCodecInfoPtr> FakeRTCPlatform::supportedVideoEncoderCodecs() {
    std::lock_guard lock(mutex_);
    return encoderCodecs_;
}

std::vector<RTCVideoCodecInfoPtr> FakeRTCPlatform::supportedVideoDecoderCodecs() {
    std::lock_guard lock(mutex_);
    return decoderCodecs_;
}

RTCCameraVideoCapturerPtr FakeRTCPlatform::cameraVideoCapturer(
    const std::shared_ptr<RTCVideoCapturerDelegate>& delegate) {
    auto capturer = std::make_shared<FakeRTCCameraVideoCapturer>(
        context_, context_->nextName("capturer"), delegate);
    context_->record("platform.cameraVideoCapturer(" + capturer->name() + ")");
    std::lock_guard lock(mutex_);
    capturers_.push_back(capturer);
    return capturer;
}

std::vector<RTCCaptureDevicePtr> FakeRTCPlatform::captureDevices() {
    std::lock_guard lock(mutex_);
    return devices_;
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

bool FakeRTCPlatform::isProximityMonitoringEnabled() const {
    std::lock_guard lock(mutex_);
    return proximity_;
}

void FakeRTCPlatform::setProximityMonitoringEnabled(bool enabled) {
    context_->record("device.setProximityMonitoringEnabled(" + std::to_string(enabled ? 1 : 0) +
                     ")");
    std::lock_guard lock(mutex_);
    proximity_ = enabled;
    proximityHistory_.push_back(enabled);
}

void FakeRTCPlatform::setEncoderCodecs(std::vector<RTCVideoCodecInfoPtr> codecs) {
    std::lock_guard lock(mutex_);
    encoderCodecs_ = std::move(codecs);
}

void FakeRTCPlatform::setDecoderCodecs(std::vector<RTCVideoCodecInfoPtr> codecs) {
    std::lock_guard lock(mutex_);
    decoderCodecs_ = std::move(codecs);
}

void FakeRTCPlatform::setCaptureDevices(std::vector<RTCCaptureDevicePtr> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void FakeRTCPlatform::setFailsCertificates(bool fails) {
    std::lock_guard lock(mutex_);
    failsCertificates_ = fails;
}

std::vector<std::shared_ptr<FakeRTCPeerConnectionFactory>> FakeRTCPlatform::factories() const {
    std::lock_guard lock(mutex_);
    return factories_;
}

std::shared_ptr<FakeRTCPeerConnectionFactory> FakeRTCPlatform::lastFactory() const {
    std::lock_guard lock(mutex_);
    return factories_.empty() ? nullptr : factories_.back();
}

std::vector<std::shared_ptr<FakeRTCCameraVideoCapturer>> FakeRTCPlatform::capturers() const {
    std::lock_guard lock(mutex_);
    return capturers_;
}

std::shared_ptr<FakeRTCCameraVideoCapturer> FakeRTCPlatform::lastCapturer() const {
    std::lock_guard lock(mutex_);
    return capturers_.empty() ? nullptr : capturers_.back();
}

std::vector<std::shared_ptr<FakeRTCPeerConnection>> FakeRTCPlatform::peerConnections() const {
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
    auto all = peerConnections();
    return all.empty() ? nullptr : all.back();
}

std::vector<FakeRTCPlatform::CertificateRequest> FakeRTCPlatform::certificateRequests() const {
    std::lock_guard lock(mutex_);
    return certificates_;
}

std::vector<bool> FakeRTCPlatform::proximityHistory() const {
    std::lock_guard lock(mutex_);
    return proximityHistory_;
}
