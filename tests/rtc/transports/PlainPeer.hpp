/*
 * Builds the flatbuffers request bodies that tests pass to WorkerDriver, and provides a loopback
 * UDP socket that plays the remote RTP endpoint. Each builder function copies its arguments into a
 * lambda, and WorkerDriver calls that lambda with a FlatBufferBuilder; it returns the body type
 * tag paired with the union offset. Nested objects such as listen infos, strings, vectors and SRTP
 * parameters are always created before the table builder that refers to them is opened. A
 * flatbuffers builder cannot start a second object while a table is in progress. PlainPeer binds
 * when it is constructed and closes its descriptor when it is destroyed. RtpPacket and
 * RtcpReceiverReport produce the bytes handed to SendTo.
 */
#pragma once

// Helpers of the tests that drive plain transports of a worker process: the
// request bodies, and a UDP peer on 127.0.0.1 that sends and receives as an
// RTP endpoint would.
//
//   PlainPeer peer;
//   peer.SendTo(port, bytes);
//   auto datagram = peer.Receive(std::chrono::milliseconds(2000));

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/WorkerDriver.hpp"

namespace PlainTest
{
	using Method = FBS::Request::Method;
	using Body = FBS::Request::Body;
	using Event = FBS::Notification::Event;

	struct ListenInfo
	{
		std::string ip { "127.0.0.1" };
		std::string announcedAddress;
		uint16_t port { 0u };
		uint16_t minPort { 0u };
		uint16_t maxPort { 0u };
		FBS::Transport::Protocol protocol { FBS::Transport::Protocol::UDP };
	};

	struct PlainOptions
	{
		ListenInfo listenInfo;
		// When this is unset, the request carries no rtcpListenInfo field.
		std::optional<ListenInfo> rtcpListenInfo;
		bool rtcpMux { true };
		bool comedia { false };
		bool enableSrtp { false };
		// The suite is added to the request only when set; otherwise the field is left out.
		std::optional<FBS::SrtpParameters::SrtpCryptoSuite> srtpCryptoSuite;
		// The estimate a congestion-control client starts from.
		uint32_t initialAvailableOutgoingBitrate { 600000u };
	};

	// Empty texts are left out of the request.
	struct ConnectOptions
	{
		ConnectOptions(
			const char* remoteIp = "", std::optional<uint16_t> remotePort = std::nullopt,
			std::optional<uint16_t> remoteRtcpPort = std::nullopt,
			std::optional<FBS::SrtpParameters::SrtpCryptoSuite> suite = std::nullopt,
			const char* key = "")
				: ip(remoteIp), port(remotePort), rtcpPort(remoteRtcpPort), cryptoSuite(suite),
					keyBase64(key)
		{
		}

		std::string ip;
		std::optional<uint16_t> port;
		std::optional<uint16_t> rtcpPort;
		std::optional<FBS::SrtpParameters::SrtpCryptoSuite> cryptoSuite;
		std::string keyBase64;
	};

	// The id is captured by value, so the lambda stays valid after the caller's string is gone,
	// even if the driver calls it later.
	inline WorkerDriver::RequestBodyBuilder CreateRouter(const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				Body::Worker_CreateRouterRequest,
				FBS::Worker::CreateCreateRouterRequestDirect(builder, id.c_str()).Union()
			};
		};
	}

	inline flatbuffers::Offset<FBS::Transport::ListenInfo>
	BuildListenInfo(flatbuffers::FlatBufferBuilder& builder, const ListenInfo& info)
	{
		// Both tables are built before CreateListenInfoDirect opens the ListenInfo table that
		// holds their offsets.
		const auto portRange = FBS::Transport::CreatePortRange(builder, info.minPort, info.maxPort);
		const auto flags = FBS::Transport::CreateSocketFlags(builder, false, false);

		return FBS::Transport::CreateListenInfoDirect(
			builder, info.protocol, info.ip.c_str(),
			info.announcedAddress.empty() ? nullptr : info.announcedAddress.c_str(), false, info.port,
			portRange, flags);
	}

	inline WorkerDriver::RequestBodyBuilder
	CreatePlainTransport(const std::string& id, const PlainOptions& options)
	{
		return [id, options](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto base = FBS::Transport::CreateOptions(
				builder, false, 262144u, options.initialAvailableOutgoingBitrate);
			const auto listenInfo = BuildListenInfo(builder, options.listenInfo);
			// The RTCP listen info has to be built before the plain builder is opened. The default
			// offset used when it is absent is never added, because of the check below.
			const auto rtcpListenInfo = options.rtcpListenInfo
																		? BuildListenInfo(builder, *options.rtcpListenInfo)
																		: flatbuffers::Offset<FBS::Transport::ListenInfo>();
			// Between here and Finish, nothing else may be created in the builder, which is why
			// every offset above already exists.
			FBS::PlainTransport::PlainTransportOptionsBuilder plain(builder);

			plain.add_base(base);
			plain.add_listenInfo(listenInfo);

			if (options.rtcpListenInfo)
			{
				plain.add_rtcpListenInfo(rtcpListenInfo);
			}

			plain.add_rtcpMux(options.rtcpMux);
			plain.add_comedia(options.comedia);
			plain.add_enableSrtp(options.enableSrtp);

			if (options.srtpCryptoSuite)
			{
				plain.add_srtpCryptoSuite(*options.srtpCryptoSuite);
			}

			// Finish closes the options table, so the outer request can then be built around it.
			const auto plainOffset = plain.Finish();

			return std::pair { Body::Router_CreatePlainTransportRequest,
												 FBS::Router::CreateCreatePlainTransportRequestDirect(
													 builder, id.c_str(), plainOffset)
													 .Union() };
		};
	}

	inline WorkerDriver::RequestBodyBuilder Connect(const ConnectOptions& options)
	{
		return [options](flatbuffers::FlatBufferBuilder& builder)
		{
			// This stays a null offset unless a key is given; it is added only under the same
			// condition further down.
			flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtp;

			if (!options.keyBase64.empty())
			{
				// A key with no suite falls back to AEAD_AES_256_GCM.
				srtp = FBS::SrtpParameters::CreateSrtpParametersDirect(
					builder,
					options.cryptoSuite.value_or(FBS::SrtpParameters::SrtpCryptoSuite::AEAD_AES_256_GCM),
					options.keyBase64.c_str());
			}

			// The string is created before ConnectRequestBuilder opens its table.
			const auto ip = !options.ip.empty() ? builder.CreateString(options.ip)
																					: flatbuffers::Offset<flatbuffers::String>();
			FBS::PlainTransport::ConnectRequestBuilder connect(builder);

			if (!options.ip.empty())
			{
				connect.add_ip(ip);
			}

			if (options.port)
			{
				connect.add_port(*options.port);
			}

			if (options.rtcpPort)
			{
				connect.add_rtcpPort(*options.rtcpPort);
			}

			if (!options.keyBase64.empty())
			{
				connect.add_srtpParameters(srtp);
			}

			return std::pair { Body::PlainTransport_ConnectRequest, connect.Finish().Union() };
		};
	}

	inline WorkerDriver::RequestBodyBuilder CloseTransport(const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			return std::pair {
				Body::Router_CloseTransportRequest,
				FBS::Router::CreateCloseTransportRequestDirect(builder, id.c_str()).Union()
			};
		};
	}

	// One codec and one encoding of a producer or consumer.
	struct Media
	{
		// These defaults are the same values that Opus(11111111) returns.
		FBS::RtpParameters::MediaKind kind { FBS::RtpParameters::MediaKind::AUDIO };
		std::string mimeType { "audio/opus" };
		uint8_t payloadType { 100u };
		uint32_t clockRate { 48000u };
		std::optional<uint8_t> channels { 2u };
		uint32_t ssrc { 11111111u };
		// Video gets NACK, PLI and FIR feedback.
		bool feedback { false };
	};

	inline Media Opus(uint32_t ssrc, uint8_t payloadType = 100u)
	{
		return {
			FBS::RtpParameters::MediaKind::AUDIO, "audio/opus", payloadType, 48000u, 2u, ssrc, false
		};
	}

	// Video has no channel count and turns on feedback, which BuildRtpParameters turns into nack,
	// nack pli and ccm fir entries.
	inline Media Vp8(uint32_t ssrc, uint8_t payloadType = 101u)
	{
		return { FBS::RtpParameters::MediaKind::VIDEO,
						 "video/VP8",
						 payloadType,
						 90000u,
						 std::nullopt,
						 ssrc,
						 true };
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
	BuildRtpParameters(flatbuffers::FlatBufferBuilder& builder, const Media& media)
	{
		// For audio this stays empty, and an empty vector is still passed.
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> feedback;

		if (media.feedback)
		{
			feedback.push_back(FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, "nack"));
			feedback.push_back(FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, "nack", "pli"));
			feedback.push_back(FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, "ccm", "fir"));
		}

		const std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters;
		const auto codec = FBS::RtpParameters::CreateRtpCodecParametersDirect(
			builder, media.mimeType.c_str(), media.payloadType, media.clockRate,
			media.channels ? flatbuffers::Optional<uint8_t>(*media.channels) : flatbuffers::nullopt,
			&parameters, &feedback);
		// There is exactly one codec and one encoding per call; the encoding carries media.ssrc.
		const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs { codec };
		const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>>
			extensions;
		const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings {
			FBS::RtpParameters::CreateRtpEncodingParametersDirect(builder, media.ssrc)
		};
		const auto rtcp = FBS::RtpParameters::CreateRtcpParametersDirect(builder, "quorvel", true);

		// The first argument is nullptr, so no mid string is written.
		return FBS::RtpParameters::CreateRtpParametersDirect(
			builder, nullptr, &codecs, &extensions, &encodings, rtcp);
	}

	// The producer maps its payload type to itself and its SSRC to `mappedSsrc`.
	inline WorkerDriver::RequestBodyBuilder
	Produce(const std::string& producerId, const Media& media, uint32_t mappedSsrc)
	{
		// The payload type maps to itself, and media.ssrc maps to mappedSsrc. For example,
		// Opus(22220000) with mappedSsrc 33330000 makes the worker see the stream as 33330000.
		return [producerId, media, mappedSsrc](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto rtpParameters = BuildRtpParameters(builder, media);
			const std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs {
				FBS::RtpParameters::CreateCodecMapping(builder, media.payloadType, media.payloadType)
			};
			const std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings {
				FBS::RtpParameters::CreateEncodingMappingDirect(
					builder, nullptr, media.ssrc, nullptr, mappedSsrc)
			};
			const auto mapping = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);

			return std::pair { Body::Transport_ProduceRequest,
												 FBS::Transport::CreateProduceRequestDirect(
													 builder, producerId.c_str(), media.kind, rtpParameters, mapping)
													 .Union() };
		};
	}

	// A simple consumer sending `media` (its SSRC the consumer's own) of the
	// producer whose mapped SSRC is `mappedSsrc`.
	inline WorkerDriver::RequestBodyBuilder Consume(
		const std::string& consumerId, const std::string& producerId, const Media& media,
		uint32_t mappedSsrc)
	{
		return [consumerId, producerId, media, mappedSsrc](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto rtpParameters = BuildRtpParameters(builder, media);
			// rtpParameters carry the SSRC the consumer sends with, while consumable carries the
			// producer's mapped SSRC. CreateConsumerSide, for example, passes ssrc+1000 for the
			// first and ssrc+5000 for the second.
			const std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumable {
				FBS::RtpParameters::CreateRtpEncodingParametersDirect(builder, mappedSsrc)
			};

			return std::pair { Body::Transport_ConsumeRequest,
												 FBS::Transport::CreateConsumeRequestDirect(
													 builder, consumerId.c_str(), producerId.c_str(), media.kind,
													 rtpParameters, FBS::RtpParameters::Type::SIMPLE, &consumable)
													 .Union() };
		};
	}

	// A UDP socket on 127.0.0.1 with a port of the system's choice.
	class PlainPeer
	{
	public:
		// The address is zero-initialized, so sin_port is 0 and the kernel chooses an ephemeral
		// port. A failed bind is reported through EXPECT_EQ and does not throw.
		PlainPeer() : fd(socket(AF_INET, SOCK_DGRAM, 0))
		{
			struct sockaddr_in addr
			{
			};

			addr.sin_family = AF_INET;
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			EXPECT_EQ(bind(this->fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
		}
		~PlainPeer() { close(this->fd); }
		PlainPeer(const PlainPeer&) = delete;
		PlainPeer& operator=(const PlainPeer&) = delete;

		// The chosen port is read back with getsockname and converted from network to host byte
		// order.
		uint16_t Port() const
		{
			struct sockaddr_in addr
			{
			};
			socklen_t len = sizeof(addr);

			getsockname(this->fd, reinterpret_cast<struct sockaddr*>(&addr), &len);

			return ntohs(addr.sin_port);
		}

		// Datagrams always go to 127.0.0.1. A short or failed send fails the expectation, but the
		// test keeps running.
		void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const
		{
			struct sockaddr_in addr
			{
			};

			addr.sin_family = AF_INET;
			addr.sin_port = htons(port);
			addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			EXPECT_EQ(
				sendto(
					this->fd, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr*>(&addr),
					sizeof(addr)),
				static_cast<ssize_t>(bytes.size()));
		}

		// The next datagram, or nothing when none arrives in time.
		std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds timeout) const
		{
			struct pollfd watched
			{
				this->fd, POLLIN, 0
			};

			// poll returns 1 when the socket is readable, 0 on timeout and -1 on error. Anything
			// other than 1 gives nullopt. The millisecond count is narrowed to int.
			if (poll(&watched, 1, static_cast<int>(timeout.count())) != 1)
			{
				return std::nullopt;
			}

			// The 65536-byte buffer is larger than any UDP payload, so recv never truncates. The
			// vector is then shrunk to the real length; for example, a default RtpPacket comes
			// back as 32 bytes.
			std::vector<uint8_t> bytes(65536u);
			const ssize_t n = recv(this->fd, bytes.data(), bytes.size(), 0);

			if (n < 0)
			{
				return std::nullopt;
			}

			bytes.resize(static_cast<size_t>(n));

			return bytes;
		}

	public:
		// The descriptor is public, so tests can reach the socket directly.
		int fd;
	};

	// A minimal RTP packet: version 2, the payload type, sequence number,
	// timestamp and SSRC, and `payloadLen` bytes of payload.
	inline std::vector<uint8_t> RtpPacket(
		uint8_t payloadType, uint16_t seq, uint32_t timestamp, uint32_t ssrc, size_t payloadLen = 20u)
	{
		// Payload bytes are filled with 0xAB. The size is 12 header bytes plus payloadLen, which
		// gives 32 by default.
		std::vector<uint8_t> bytes(12u + payloadLen, 0xAB);

		// 0x80 sets version 2 with the padding, extension and CSRC count all zero.
		bytes[0] = 0x80;
		// Masking to 7 bits keeps the marker bit clear. For example, 100 stays 100, while 228
		// would become 100.
		bytes[1] = payloadType & 0x7Fu;
		bytes[2] = static_cast<uint8_t>(seq >> 8);
		bytes[3] = static_cast<uint8_t>(seq);

		for (size_t i { 0u }; i < 4u; ++i)
		{
			// Big-endian: when i is 0 the shift is 24, so the top byte goes first.
			bytes[4u + i] = static_cast<uint8_t>(timestamp >> (24u - 8u * i));
			bytes[8u + i] = static_cast<uint8_t>(ssrc >> (24u - 8u * i));
		}

		return bytes;
	}

	// An empty receiver report of the SSRC.
	inline std::vector<uint8_t> RtcpReceiverReport(uint32_t ssrc)
	{
		// 201 is the RTCP receiver report type with a report count of 0. A length field of 1 means
		// two 32-bit words, which is the eight bytes listed here.
		return { 0x80,
						 201,
						 0x00,
						 0x01,
						 static_cast<uint8_t>(ssrc >> 24),
						 static_cast<uint8_t>(ssrc >> 16),
						 static_cast<uint8_t>(ssrc >> 8),
						 static_cast<uint8_t>(ssrc) };
	}
} // namespace PlainTest
