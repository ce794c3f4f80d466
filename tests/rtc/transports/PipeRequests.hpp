/*
 * Builds the request bodies as callbacks that the worker driver runs later with its own
 * FlatBufferBuilder. PipeOptions and PipeConnect hold the settings, and BuildBase writes the
 * transport options that pipe and plain transports share. Each factory captures its arguments by
 * value, then writes the nested tables and strings before it starts the outer table. Finally it
 * returns the body type paired with the union offset. ProduceData and ConsumeData share
 * BuildSctpStream, which writes SCTP parameters only for SCTP data.
 */
#pragma once

// Request bodies of the tests that drive pipe transports, and the SCTP-enabled
// plain and direct transports and data producers and consumers they are
// tested with, for a worker process through the driver.
//
//   worker.Request(Method::ROUTER_CREATE_PIPE_TRANSPORT, "r1",
//                  PipeTest::CreatePipe("pipe1", PipeTest::PipeOptions(true, true)));

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tests/driver/WorkerDriver.hpp"
#include "tests/rtc/transports/PlainPeer.hpp"

namespace PipeTest
{
	using Suite = FBS::SrtpParameters::SrtpCryptoSuite;

	// Options of a pipe transport; the tests set protocol to TCP to reach the worker's refusal of
	// that listen protocol.
	struct PipeOptions
	{
		// Explicit, so a lone bool cannot silently turn into a PipeOptions.
		explicit PipeOptions(bool sctp = false, bool srtp = false, bool rtx = false)
				: enableSctp(sctp), enableSrtp(srtp), enableRtx(rtx)
		{
		}

		bool enableSctp;
		bool enableSrtp;
		bool enableRtx;
		FBS::Transport::Protocol protocol { FBS::Transport::Protocol::UDP };
	};

	struct PipeConnect
	{
		PipeConnect(
			std::optional<std::string> remoteIp, std::optional<uint16_t> remotePort,
			std::optional<Suite> suite = std::nullopt, std::optional<std::string> key = std::nullopt)
				: ip(std::move(remoteIp)), port(remotePort), cryptoSuite(suite), keyBase64(std::move(key))
		{
		}

		std::optional<std::string> ip;
		std::optional<uint16_t> port;
		std::optional<Suite> cryptoSuite;
		std::optional<std::string> keyBase64;
	};

	inline flatbuffers::Offset<FBS::Transport::Options>
	BuildBase(flatbuffers::FlatBufferBuilder& builder, bool enableSctp)
	{
		// Built before OptionsBuilder starts, even when SCTP is off, because FlatBuffers forbids
		// creating a table while another is under construction. When SCTP is off, the table is
		// simply left unreferenced.
		const auto streams = FBS::SctpParameters::CreateNumSctpStreams(builder);
		FBS::Transport::OptionsBuilder base(builder);

		if (enableSctp)
		{
			base.add_enableSctp(true);
			base.add_numSctpStreams(streams);
			// 262144 bytes is 256 KiB, large enough for the 3000-byte messages the SCTP tests
			// send.
			base.add_maxSctpMessageSize(262144u);
		}

		return base.Finish();
	}

	inline WorkerDriver::RequestBodyBuilder
	CreatePipe(const std::string& id, const PipeOptions& options)
	{
		// Only the protocol changes from PlainTest's default listen info, so the other listen
		// fields keep PlainTest's defaults.
		return [id, options](flatbuffers::FlatBufferBuilder& builder)
		{
			PlainTest::ListenInfo info;

			info.protocol = options.protocol;

			const auto base = BuildBase(builder, options.enableSctp);
			const auto listenInfo = PlainTest::BuildListenInfo(builder, info);
			const auto pipe = FBS::PipeTransport::CreatePipeTransportOptions(
				builder, base, listenInfo, options.enableRtx, options.enableSrtp);

			// The driver needs the body type to tag the union it wraps the offset in.
			return std::pair {
				FBS::Request::Body::Router_CreatePipeTransportRequest,
				FBS::Router::CreateCreatePipeTransportRequestDirect(builder, id.c_str(), pipe).Union()
			};
		};
	}

	// Comedia with SRTP when `comediaSrtp` is set.
	inline WorkerDriver::RequestBodyBuilder
	CreateSctpPlain(const std::string& id, bool comediaSrtp = false)
	{
		// Always SCTP-enabled with RTCP mux. With comediaSrtp set, the transport learns its peer
		// from the first datagram and expects SRTP with the 80-bit tag suite.
		return [id, comediaSrtp](flatbuffers::FlatBufferBuilder& builder)
		{
			const auto base = BuildBase(builder, true);
			const auto listenInfo = PlainTest::BuildListenInfo(builder, PlainTest::ListenInfo {});
			FBS::PlainTransport::PlainTransportOptionsBuilder plain(builder);

			plain.add_base(base);
			plain.add_listenInfo(listenInfo);
			plain.add_rtcpMux(true);

			if (comediaSrtp)
			{
				plain.add_comedia(true);
				plain.add_enableSrtp(true);
				plain.add_srtpCryptoSuite(Suite::AES_CM_128_HMAC_SHA1_80);
			}

			const auto plainOffset = plain.Finish();

			return std::pair { FBS::Request::Body::Router_CreatePlainTransportRequest,
												 FBS::Router::CreateCreatePlainTransportRequestDirect(
													 builder, id.c_str(), plainOffset)
													 .Union() };
		};
	}

	inline WorkerDriver::RequestBodyBuilder Connect(const PipeConnect& options)
	{
		return [options](flatbuffers::FlatBufferBuilder& builder)
		{
			// A default offset is null. The SRTP parameters are written only when a key is given,
			// so a suite without a key sends nothing.
			flatbuffers::Offset<FBS::SrtpParameters::SrtpParameters> srtp;

			if (options.keyBase64)
			{
				srtp = FBS::SrtpParameters::CreateSrtpParametersDirect(
					builder, options.cryptoSuite.value_or(Suite::AEAD_AES_256_GCM),
					options.keyBase64->c_str());
			}

			// The ip string must exist before ConnectRequestBuilder starts, for the same nesting
			// rule that BuildBase follows.
			const auto ip =
				options.ip ? builder.CreateString(*options.ip) : flatbuffers::Offset<flatbuffers::String>();
			FBS::PipeTransport::ConnectRequestBuilder connect(builder);

			if (options.ip)
			{
				connect.add_ip(ip);
			}

			if (options.port)
			{
				connect.add_port(*options.port);
			}

			if (options.keyBase64)
			{
				connect.add_srtpParameters(srtp);
			}

			return std::pair { FBS::Request::Body::PipeTransport_ConnectRequest,
												 connect.Finish().Union() };
		};
	}

	inline WorkerDriver::RequestBodyBuilder CreateDirect(const std::string& id)
	{
		return [id](flatbuffers::FlatBufferBuilder& builder)
		{
			FBS::Transport::OptionsBuilder base(builder);

			// The only base option set is direct; SCTP stays off.
			base.add_direct(true);

			const auto baseOffset = base.Finish();
			const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, baseOffset);

			return std::pair {
				FBS::Request::Body::Router_CreateDirectTransportRequest,
				FBS::Router::CreateCreateDirectTransportRequestDirect(builder, id.c_str(), options).Union()
			};
		};
	}

	// The delivery of an SCTP stream; unset fields are left out of the request.
	struct SctpStream
	{
		// Not explicit: a bare stream id stands for an ordered, reliable stream.
		SctpStream(uint16_t id = 0u) : streamId(id) {}

		uint16_t streamId;
		std::optional<bool> ordered;
		std::optional<uint16_t> maxPacketLifeTime;
		std::optional<uint16_t> maxRetransmits;
	};

	inline flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters>
	BuildSctpStream(flatbuffers::FlatBufferBuilder& builder, const SctpStream& stream)
	{
		FBS::SctpParameters::SctpStreamParametersBuilder parameters(builder);

		// The stream id is always written, even 0, while the optional delivery fields appear only
		// when set.
		parameters.add_streamId(stream.streamId);

		if (stream.ordered)
		{
			parameters.add_ordered(*stream.ordered);
		}

		if (stream.maxPacketLifeTime)
		{
			parameters.add_maxPacketLifeTime(*stream.maxPacketLifeTime);
		}

		if (stream.maxRetransmits)
		{
			parameters.add_maxRetransmits(*stream.maxRetransmits);
		}

		return parameters.Finish();
	}

	inline WorkerDriver::RequestBodyBuilder
	ProduceData(const std::string& id, FBS::DataProducer::Type type, const SctpStream& stream)
	{
		return [=](flatbuffers::FlatBufferBuilder& builder)
		{
			flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> parameters;

			// For DIRECT data the stream argument is ignored and parameters stays null, so the
			// request carries no SCTP parameters.
			if (type == FBS::DataProducer::Type::SCTP)
			{
				parameters = BuildSctpStream(builder, stream);
			}

			// The label and protocol are fixed strings; the tests check only the ppid and the
			// bytes.
			return std::pair { FBS::Request::Body::Transport_ProduceDataRequest,
												 FBS::Transport::CreateProduceDataRequestDirect(
													 builder, id.c_str(), type, parameters, "label", "chat", false)
													 .Union() };
		};
	}

	inline WorkerDriver::RequestBodyBuilder ConsumeData(
		const std::string& id, const std::string& dataProducerId, FBS::DataProducer::Type type,
		const SctpStream& stream)
	{
		// [=] copies id, dataProducerId, type and stream, so the callback stays valid after the
		// caller's temporaries are gone.
		return [=](flatbuffers::FlatBufferBuilder& builder)
		{
			flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters> parameters;

			if (type == FBS::DataProducer::Type::SCTP)
			{
				parameters = BuildSctpStream(builder, stream);
			}

			return std::pair { FBS::Request::Body::Transport_ConsumeDataRequest,
												 FBS::Transport::CreateConsumeDataRequestDirect(
													 builder, id.c_str(), dataProducerId.c_str(), type, parameters)
													 .Union() };
		};
	}
} // namespace PipeTest
