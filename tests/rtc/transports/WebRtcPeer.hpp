/*
 * Builds the FlatBuffers request bodies that the tests hand to the worker driver: listen entries,
 * WebRTC servers, WebRTC transports that use a server's sockets or their own, and the DTLS connect
 * parameters. Each builder copies its arguments into a lambda, which writes into the driver's
 * FlatBufferBuilder when the request is sent and returns the body type paired with the union
 * offset. TcpPeer connects to the loopback address in its constructor and prefixes each outgoing
 * frame with a two-byte big-endian length. It rebuilds incoming frames from a buffer that keeps
 * leftover bytes from one call to the next.
 */
#pragma once

// Helpers of the tests that drive WebRTC transports of a worker process: the
// creation and connect request bodies, and a TCP peer.
//
//   worker.Request(Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "r1",
//     WebRtcTest::CreateWebRtcTransport("t1", { WebRtcTest::Listen {} }));

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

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
		// An empty string is sent as a null pointer, so the ListenInfo carries no announced
		// address at all.
		std::string announcedAddress;
		bool exposeInternalIp { false };
		uint16_t port { 0u };
	};

	// Returns one ListenInfo offset per entry, in the same order as the entries. Every entry gets
	// a 0..0 port range and both socket flags false. The port range and flags are finished before
	// CreateListenInfoDirect starts its table, because a FlatBuffers table under construction
	// cannot have other objects created inside it.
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
		// id and listens are captured by copy, so the builder can still run after the caller's
		// arguments are gone.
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
		// By default both protocols are offered and neither is preferred;
		// CandidatesFromTheServerSockets shows how each flag changes the candidates.
		bool enableUdp { true };
		bool enableTcp { true };
		bool preferUdp { false };
		bool preferTcp { false };
	};

	// Builds a transport in ListenServer mode that names its server by id. The trailing 30 sits
	// where CreateWebRtcTransport passes its iceConsentTimeout.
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

	// Builds a transport in ListenSockets mode with its own listen entries. UDP and TCP are both
	// enabled and neither is preferred.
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
		std::optional<std::string> sha256Fingerprint = std::string(
			"AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:"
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

			// The fingerprint vector has to exist before DtlsParametersBuilder starts its table,
			// for the same FlatBuffers nesting rule as in BuildListenInfos.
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
	// A TCP peer on 127.0.0.1 that frames as RFC 4571 says.
	class TcpPeer
	{
	public:
		explicit TcpPeer(uint16_t port) : fd(socket(AF_INET, SOCK_STREAM, 0))
		{
			struct sockaddr_in addr
			{
			};

			addr.sin_family = AF_INET;
			addr.sin_port = htons(port);
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			this->connected =
				connect(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
		}
		~TcpPeer() { Close(); }
		// Copying is disabled because two copies would close the same descriptor.
		TcpPeer(const TcpPeer&) = delete;
		TcpPeer& operator=(const TcpPeer&) = delete;

		void Close()
		{
			// Resetting fd to -1 lets an explicit Close be followed by the destructor's Close
			// without a second close().
			if (this->fd >= 0)
			{
				close(this->fd);
				this->fd = -1;
			}
		}

		void SendFrame(const std::vector<uint8_t>& bytes) const
		{
			// Two-byte big-endian length, then the payload. For example, a 300-byte payload gets
			// the prefix 0x01 0x2C.
			std::vector<uint8_t> frame { static_cast<uint8_t>(bytes.size() >> 8),
																	 static_cast<uint8_t>(bytes.size()) };

			frame.insert(frame.end(), bytes.begin(), bytes.end());
			// A short or failed send counts as a test failure, but the method still returns
			// normally.
			EXPECT_EQ(send(this->fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
		}

		// The bytes of the next frame, or nothing when none arrives in time.
		std::optional<std::vector<uint8_t>> ReceiveFrame(std::chrono::milliseconds timeout)
		{
			// Loops until the buffer holds the two-byte header plus the whole payload. The ||
			// stops early, so FrameLength is read only once at least two bytes are present. Each
			// poll may wait the full timeout.
			while (this->buffer.size() < 2u || this->buffer.size() < 2u + FrameLength())
			{
				struct pollfd watched
				{
					this->fd, POLLIN, 0
				};

				// A timeout (0) or a poll error (-1) returns nothing. Bytes already buffered stay
				// put for the next call.
				if (poll(&watched, 1, static_cast<int>(timeout.count())) != 1)
				{
					return std::nullopt;
				}

				uint8_t chunk[4096];
				const ssize_t n = recv(this->fd, chunk, sizeof(chunk), 0);

				// 0 means the other end shut down in order, and a negative value is a receive
				// error; both mark peerClosed.
				if (n <= 0)
				{
					this->peerClosed = true;

					return std::nullopt;
				}

				this->buffer.insert(this->buffer.end(), chunk, chunk + n);
			}

			const size_t length = FrameLength();
			std::vector<uint8_t> frame(this->buffer.begin() + 2, this->buffer.begin() + 2 + length);

			// Only this frame's header and payload are erased, so bytes that already belong to the
			// next frame stay buffered. For example, 00 03 61 62 63 00 05 returns 61 62 63 and
			// leaves 00 05.
			this->buffer.erase(this->buffer.begin(), this->buffer.begin() + 2 + length);

			return frame;
		}

		bool connected { false };
		// The other end closed the connection (or it broke).
		bool peerClosed { false };

	private:
		// Reads the big-endian length from the first two bytes (0x01, 0x2C gives 300). The caller
		// must make sure the buffer holds at least two bytes.
		size_t FrameLength() const { return (size_t { this->buffer[0] } << 8) | this->buffer[1]; }

		int fd;
		// Holds received bytes not yet returned: a partial frame, or several frames that came in
		// one recv.
		std::vector<uint8_t> buffer;
	};

} // namespace WebRtcTest
