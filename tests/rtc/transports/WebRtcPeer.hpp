#pragma once

// Helpers of the tests that drive WebRTC transports of a worker process: the
// creation and connect request bodies.
//
//   worker.Request(Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1",
//     WebRtcTest::CreateWebRtcTransport("t1", { WebRtcTest::Listen {} }));

#include <optional>
#include <string>
#include <vector>

#include "tests/driver/WorkerDriver.hpp"

namespace WebRtcTest
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;

	// One listen entry of the transport.
	struct Listen
	{
		FBS::Transport::Protocol protocol { FBS::Transport::Protocol::UDP };
		std::string ip { "127.0.0.1" };
		std::string announcedAddress;
		bool exposeInternalIp { false };
		uint16_t port { 0u };
	};

	inline std::vector<flatbuffers::Offset<FBS::Transport::ListenInfo>>
	BuildListenInfos(flatbuffers::FlatBufferBuilder& builder, const std::vector<Listen>& listens)
	{
		std::vector<flatbuffers::Offset<FBS::Transport::ListenInfo>> infos;

		for (const auto& listen : listens)
		{
			const auto portRange = FBS::Transport::CreatePortRange(builder, 0u, 0u);
			const auto flags = FBS::Transport::CreateSocketFlags(builder, false, false);

			infos.emplace_back(FBS::Transport::CreateListenInfoDirect(
				builder, listen.protocol, listen.ip.c_str(),
				listen.announcedAddress.empty() ? nullptr : listen.announcedAddress.c_str(),
				listen.exposeInternalIp, listen.port, portRange, flags));
		}

		return infos;
	}

	inline WorkerDriver::RequestBodyBuilder
	CreateWebRtcServer(const std::string& id, const std::vector<Listen>& listens)
	{
		return [id, listens](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto infos = BuildListenInfos(builder, listens);

			return std::pair {
				Body::Worker_CreateWebRtcServerRequest,
				FBS::Worker::CreateCreateWebRtcServerRequestDirect(builder, id.c_str(), &infos).Union()
			};
		};
	}

	// Which protocols the transport wants from the server's sockets.
	struct ServerChoice
	{
		bool enableUdp { true };
		bool enableTcp { true };
		bool preferUdp { false };
		bool preferTcp { false };
	};

	inline WorkerDriver::RequestBodyBuilder CreateWebRtcTransportWithServer(
		const std::string& id, const std::string& serverId, const ServerChoice& choice = {})
	{
		return [id, serverId, choice](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto base = FBS::Transport::CreateOptions(builder);
			const auto listenServer =
				FBS::WebRtcTransport::CreateListenServerDirect(builder, serverId.c_str());
			const auto options = FBS::WebRtcTransport::CreateWebRtcTransportOptions(
				builder, base, FBS::WebRtcTransport::ListenMode::ListenServer, listenServer.Union(),
				choice.enableUdp, choice.enableTcp, choice.preferUdp, choice.preferTcp, 30u);

			return std::pair {
				Body::Router_CreateWebRtcTransportRequest,
				FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	inline WorkerDriver::RequestBodyBuilder CreateWebRtcTransport(
		const std::string& id, const std::vector<Listen>& listens, uint8_t iceConsentTimeout = 30u)
	{
		return [id, listens, iceConsentTimeout](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto infos = BuildListenInfos(builder, listens);
			const auto base = FBS::Transport::CreateOptions(builder);
			const auto listenSockets = FBS::WebRtcTransport::CreateListenSocketsDirect(builder, &infos);
			const auto options = FBS::WebRtcTransport::CreateWebRtcTransportOptions(
				builder, base, FBS::WebRtcTransport::ListenMode::ListenSockets, listenSockets.Union(), true,
				true, false, false, iceConsentTimeout);

			return std::pair {
				Body::Router_CreateWebRtcTransportRequest,
				FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	// No role leaves the field out. No fingerprint sends an empty list.
	inline WorkerDriver::RequestBodyBuilder Connect(
		std::optional<FBS::WebRtcTransport::DtlsRole> role,
		std::optional<std::string> sha256Fingerprint =
			std::string("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:"
									"EF:01:23:45:67:89"))
	{
		return [role, sha256Fingerprint](flatbuffers::FlatBufferBuilder& builder)
		{
			std::vector<flatbuffers::Offset<FBS::WebRtcTransport::Fingerprint>> fingerprints;

			if (sha256Fingerprint)
			{
				fingerprints.emplace_back(FBS::WebRtcTransport::CreateFingerprintDirect(
					builder, FBS::WebRtcTransport::FingerprintAlgorithm::SHA_256,
					sha256Fingerprint->c_str()));
			}

			const auto vector = builder.CreateVector(fingerprints);
			FBS::WebRtcTransport::DtlsParametersBuilder parameters(builder);

			parameters.add_fingerprints(vector);

			if (role)
			{
				parameters.add_role(*role);
			}

			const auto dtlsParameters = parameters.Finish();

			return std::pair {
				Body::WebRtcTransport_ConnectRequest,
				FBS::WebRtcTransport::CreateConnectRequest(builder, dtlsParameters).Union()
			};
		};
	}
} // namespace WebRtcTest
