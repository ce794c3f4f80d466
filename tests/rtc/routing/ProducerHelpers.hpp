/*
 * Turns a plain Description into a FlatBuffers ProduceRequest and, through Make, into a live
 * RTC::Producer. Build writes the RTP parameters first, then the RTP mapping, then the request
 * table that refers to both. Make owns the builder, finishes it and reads the root back for the
 * Producer constructor. Vp8Video and OpusAudio return ready-made descriptions that callers edit
 * before building. NullListener ignores every event, but it deletes each packet handed to
 * OnProducerReceiveRtpPacket.
 */
#pragma once

// Builds "transport.produce" bodies (FBS::Transport::ProduceRequest) from a
// plain description, for in-process tests and for the driver alike.
//
//   auto description = ProducerHelpers::Vp8Video();
//   description.encodings[0].ssrc = 1111u;
//   builder.Finish(ProducerHelpers::Build(builder, "p1", description));

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/transport_generated.h"

#include "rtc/Shared.hpp"
#include "rtc/routing/Producer.hpp"

namespace ProducerHelpers
{
	using Uri = FBS::RtpParameters::RtpHeaderExtensionUri;

	// One codec entry. Parameters are always written as Integer32 values, so only integer
	// parameters can be described.
	struct Codec
	{
		std::string mimeType;
		uint8_t payloadType { 0u };
		// The 90000 default suits video; OpusAudio sets 48000 explicitly.
		uint32_t clockRate { 90000u };
		// Integer parameters ("apt", "useinbandfec", "usedtx", ...).
		std::vector<std::pair<std::string, int32_t>> parameters;
		// RTCP feedback as (type, parameter).
		std::vector<std::pair<std::string, std::string>> rtcpFeedback;
	};

	// An absent ssrc leaves the field unset, an empty rid or scalabilityMode is written as no
	// string, and an absent rtxSsrc writes no Rtx table.
	struct Encoding
	{
		std::optional<uint32_t> ssrc;
		std::string rid;
		std::optional<uint32_t> rtxSsrc;
		std::string scalabilityMode;
		bool dtx { false };
	};

	// Matches an incoming encoding by ssrc or rid. mappedSsrc is the SSRC that routed packets
	// carry, for example 1111 becomes 5555 in Vp8Video.
	struct EncodingMapping
	{
		std::optional<uint32_t> ssrc;
		std::optional<std::string> rid;
		uint32_t mappedSsrc { 0u };
	};

	// An empty mid is left out of the parameters, while cname is always written into the RTCP
	// parameters.
	struct Description
	{
		FBS::RtpParameters::MediaKind kind { FBS::RtpParameters::MediaKind::VIDEO };
		std::string mid;
		std::string cname { "cname" };
		std::vector<Codec> codecs;
		std::vector<Encoding> encodings;
		// Each (uri, id) pair is written in order, with encrypt false and no parameters.
		std::vector<std::pair<Uri, uint8_t>> headerExtensions;
		// (payloadType, mappedPayloadType).
		std::vector<std::pair<uint8_t, uint8_t>> codecMappings;
		std::vector<EncodingMapping> encodingMappings;
		bool paused { false };
		uint32_t keyFrameRequestDelay { 0u };
		bool enableQuorvelPacketId { false };
	};

	// VP8 at payload type 101 with RTX at 102, NACK, PLI and FIR; one encoding
	// of SSRC 1111 (RTX 1112) mapped to payload type 111 and SSRC 5555.
	inline Description Vp8Video()
	{
		Description description;

		description.codecs = {
			{ "video/VP8", 101u, 90000u, {}, { { "nack", "" }, { "nack", "pli" }, { "ccm", "fir" } } },
			{ "video/rtx", 102u, 90000u, { { "apt", 101 } }, {} },
		};
		// Aggregate order follows Encoding: ssrc 1111, no rid, RTX SSRC 1112, no scalability mode,
		// dtx off.
		description.encodings = { { 1111u, "", 1112u, "", false } };
		// Both media 101 and its RTX 102 are remapped, to 111 and 112.
		description.codecMappings = { { 101u, 111u }, { 102u, 112u } };
		description.encodingMappings = { { 1111u, std::nullopt, 5555u } };

		return description;
	}

	// Opus at payload type 100, one encoding of SSRC 2222 mapped to payload type
	// 110 and SSRC 6666.
	inline Description OpusAudio()
	{
		Description description;

		description.kind = FBS::RtpParameters::MediaKind::AUDIO;
		description.codecs = { { "audio/opus", 100u, 48000u, {}, {} } };
		// Has no RTX SSRC, so no Rtx table is written for this encoding.
		description.encodings = { { 2222u, "", std::nullopt, "", false } };
		description.codecMappings = { { 100u, 110u } };
		description.encodingMappings = { { 2222u, std::nullopt, 6666u } };

		return description;
	}

	// Every nested object is created before the table that refers to it, because a FlatBuffers
	// builder cannot start a table while another is open. The order is codecs, encodings,
	// extensions, RTCP, then the root table.
	inline flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
	BuildRtpParameters(flatbuffers::FlatBufferBuilder& builder, const Description& description)
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>> codecs;

		for (const auto& codec : description.codecs)
		{
			std::vector<flatbuffers::Offset<FBS::RtpParameters::Parameter>> parameters;

			for (const auto& [name, value] : codec.parameters)
			{
				// The Integer32 table must exist before the Parameter that holds it as a union
				// value.
				const auto integer = FBS::RtpParameters::CreateInteger32(builder, value);

				parameters.push_back(FBS::RtpParameters::CreateParameterDirect(
					builder, name.c_str(), FBS::RtpParameters::Value::Integer32, integer.Union()));
			}

			std::vector<flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>> feedback;

			for (const auto& [type, parameter] : codec.rtcpFeedback)
			{
				feedback.push_back(
					FBS::RtpParameters::CreateRtcpFeedbackDirect(builder, type.c_str(), parameter.c_str()));
			}

			// The fourth argument is left unset. The Direct call copies the mime type and
			// serializes both child vectors here.
			codecs.push_back(FBS::RtpParameters::CreateRtpCodecParametersDirect(
				builder, codec.mimeType.c_str(), codec.payloadType, codec.clockRate, flatbuffers::nullopt,
				&parameters, &feedback));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> encodings;

		for (const auto& encoding : description.encodings)
		{
			// A default Offset is null, so the encoding gets no rtx field.
			const auto rtx = encoding.rtxSsrc.has_value()
												 ? FBS::RtpParameters::CreateRtx(builder, encoding.rtxSsrc.value())
												 : flatbuffers::Offset<FBS::RtpParameters::Rtx>();

			encodings.push_back(FBS::RtpParameters::CreateRtpEncodingParametersDirect(
				builder,
				encoding.ssrc.has_value() ? flatbuffers::Optional<uint32_t>(encoding.ssrc.value())
																	: flatbuffers::nullopt,
				encoding.rid.empty() ? nullptr : encoding.rid.c_str(), flatbuffers::nullopt, rtx,
				encoding.dtx,
				encoding.scalabilityMode.empty() ? nullptr : encoding.scalabilityMode.c_str()));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>> extensions;

		for (const auto& [uri, id] : description.headerExtensions)
		{
			extensions.push_back(FBS::RtpParameters::CreateRtpHeaderExtensionParametersDirect(
				builder, uri, id, false, nullptr));
		}

		// Built before CreateRtpParametersDirect because its offset is one of that call's
		// arguments.
		const auto rtcp =
			FBS::RtpParameters::CreateRtcpParametersDirect(builder, description.cname.c_str());

		return FBS::RtpParameters::CreateRtpParametersDirect(
			builder, description.mid.empty() ? nullptr : description.mid.c_str(), &codecs, &extensions,
			&encodings, rtcp);
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtpMapping>
	BuildRtpMapping(flatbuffers::FlatBufferBuilder& builder, const Description& description)
	{
		std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs;

		for (const auto& [payloadType, mappedPayloadType] : description.codecMappings)
		{
			codecs.push_back(
				FBS::RtpParameters::CreateCodecMapping(builder, payloadType, mappedPayloadType));
		}

		std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings;

		for (const auto& mapping : description.encodingMappings)
		{
			// A rid of nullopt becomes nullptr and an ssrc of nullopt stays unset. The third
			// argument is left empty.
			encodings.push_back(FBS::RtpParameters::CreateEncodingMappingDirect(
				builder, mapping.rid.has_value() ? mapping.rid->c_str() : nullptr,
				mapping.ssrc.has_value() ? flatbuffers::Optional<uint32_t>(mapping.ssrc.value())
																 : flatbuffers::nullopt,
				nullptr, mapping.mappedSsrc));
		}

		return FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);
	}

	// The builder is not finished here; the caller must call Finish with the returned offset
	// before reading the buffer.
	inline flatbuffers::Offset<FBS::Transport::ProduceRequest> Build(
		flatbuffers::FlatBufferBuilder& builder, const std::string& producerId,
		const Description& description)
	{
		// Both sub-objects must be complete before CreateProduceRequestDirect opens the request
		// table.
		const auto rtpParameters = BuildRtpParameters(builder, description);
		const auto rtpMapping = BuildRtpMapping(builder, description);

		return FBS::Transport::CreateProduceRequestDirect(
			builder, producerId.c_str(), description.kind, rtpParameters, rtpMapping, description.paused,
			description.keyFrameRequestDelay, description.enableQuorvelPacketId);
	}

	// A transport that listens to nothing.
	class NullListener : public RTC::Producer::Listener
	{
	public:
		// Listener for producers whose events no test inspects.
		void OnProducerReceiveData(RTC::Producer* /*producer*/, size_t /*len*/) override {}
		void OnProducerReceiveRtpPacket(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet) override
		{
			// The packet is deleted, so a caller that passes one here must not touch it
			// afterwards.
			delete packet;
		}
		void OnProducerPaused(RTC::Producer* /*producer*/) override {}
		void OnProducerResumed(RTC::Producer* /*producer*/) override {}
		void OnProducerNewRtpStream(
			RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* /*rtpStream*/,
			uint32_t /*mappedSsrc*/) override
		{
		}
		void OnProducerRtpStreamScore(
			RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t /*score*/,
			uint8_t /*previousScore*/) override
		{
		}
		void OnProducerRtcpSenderReport(
			RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/) override
		{
		}
		void
		OnProducerRtpPacketReceived(RTC::Producer* /*producer*/, RTC::RTP::Packet* /*packet*/) override
		{
		}
		void
		OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		void OnProducerNeedWorstRemoteFractionLost(
			RTC::Producer* /*producer*/, uint32_t /*mappedSsrc*/, uint8_t& /*worst*/) override
		{
		}
	};

	// A real producer built from the description; throws what its constructor
	// throws.
	inline std::unique_ptr<RTC::Producer> Make(
		RTC::Shared* shared, const std::string& producerId, const Description& description,
		RTC::Producer::Listener* listener)
	{
		// The request below points into this local builder's buffer. That buffer is freed when
		// Make returns, so the pointer is only valid during the Producer constructor call.
		flatbuffers::FlatBufferBuilder builder;

		// Finish must come before GetBufferPointer and GetRoot, or the root offset is not yet in
		// the buffer.
		builder.Finish(Build(builder, producerId, description));

		return std::make_unique<RTC::Producer>(
			shared, producerId, listener,
			flatbuffers::GetRoot<FBS::Transport::ProduceRequest>(builder.GetBufferPointer()));
	}
} // namespace ProducerHelpers
