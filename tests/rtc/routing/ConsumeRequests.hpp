/*
 * Builds "transport.consume" FlatBuffers bodies from an Options set. Opus and Vp8 return starting
 * Options that the caller edits first. Write serialises codecs, header extensions, one encoding,
 * the consumable encodings and optional preferred layers into the caller's builder and returns the
 * request's offset. Request owns a builder, finishes it with Write's output and hands back the
 * root table. The defaults describe an opus audio consumer "c1" of producer "p1", sending on SSRC
 * 1111 and consuming mapped SSRC 5555.
 */
#pragma once

// "transport.consume" bodies for tests, built in a caller's builder (for the
// worker driver) or in a buffer of their own (for consumers made in-process).
//
//   ConsumeRequests::Options options = ConsumeRequests::Vp8();
//   options.rtxSsrc = 2222u;
//   ConsumeRequests::Request request(options);
//   RTC::SimpleConsumer consumer(&shared, "c1", "p1", &listener, request.Get());

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/transport_generated.h"

namespace ConsumeRequests
{
	struct Options
	{
		std::string consumerId { "c1" };
		std::string producerId { "p1" };
		FBS::RtpParameters::MediaKind kind { FBS::RtpParameters::MediaKind::AUDIO };
		FBS::RtpParameters::Type type { FBS::RtpParameters::Type::SIMPLE };
		std::string mimeType { "audio/opus" };
		uint8_t payloadType { 100u };
		uint32_t clockRate { 48000u };
		// Integer codec parameters, such as "usedtx".
		std::vector<std::pair<std::string, int32_t>> codecParameters;
		// {type, parameter}.
		std::vector<std::pair<std::string, std::string>> rtcpFeedback;
		// An RTX codec (on top of the media one) and the encoding's RTX SSRC.
		std::optional<uint32_t> rtxSsrc;
		uint8_t rtxPayloadType { 101u };
		uint32_t ssrc { 1111u };
		uint32_t maxBitrate { 0u };
		std::string mid;
		// {schema kind, id}.
		std::vector<std::pair<FBS::RtpParameters::RtpHeaderExtensionUri, uint8_t>> headerExtensions;
		// The producer's mapped SSRCs; one per entry.
		std::vector<uint32_t> consumableSsrcs { 5555u };
		bool paused { false };
		bool ignoreDtx { false };
		// The encoding's scalability mode ("L3T3"), absent when empty.
		std::string scalabilityMode;
		// {spatial, temporal}; the request carries none without a value.
		std::optional<std::pair<uint8_t, std::optional<uint8_t>>> preferredLayers;
	};

	// The defaults as declared are already the opus audio setup, so nothing is changed.
	inline Options Opus()
	{
		return {};
	}

	// Starts from the audio defaults and switches to VP8 video at 90000 Hz, with media on 96 and
	// RTX on 97. It adds NACK, NACK PLI and CCM FIR feedback, while ids, SSRC and consumable SSRCs
	// keep their defaults.
	inline Options Vp8()
	{
		Options options;

		options.kind = FBS::RtpParameters::MediaKind::VIDEO;
		options.mimeType = "video/VP8";
		options.payloadType = 96u;
		options.rtxPayloadType = 97u;
		options.clockRate = 90000u;
		options.rtcpFeedback = { { "nack", "" }, { "nack", "pli" }, { "ccm", "fir" } };

		return options;
	}

	inline flatbuffers::Offset<FBS::Transport::ConsumeRequest>
	Write(flatbuffers::FlatBufferBuilder& builder, const Options& options)
	{
		namespace Rtp = FBS::RtpParameters;

		std::vector<flatbuffers::Offset<Rtp::Parameter>> parameters;

		for (const auto& [name, value] : options.codecParameters)
		{
			// Each value table is created before the Parameter that points to it, because a
			// FlatBuffers child must be finished before its parent.
			const auto integer = Rtp::CreateInteger32(builder, value);

			parameters.push_back(
				Rtp::CreateParameterDirect(builder, name.c_str(), Rtp::Value::Integer32, integer.Union()));
		}

		std::vector<flatbuffers::Offset<Rtp::RtcpFeedback>> feedback;

		for (const auto& [type, parameter] : options.rtcpFeedback)
		{
			feedback.push_back(Rtp::CreateRtcpFeedbackDirect(builder, type.c_str(), parameter.c_str()));
		}

		// Audio codecs carry 2 channels, while video leaves the channel count absent.
		std::vector<flatbuffers::Offset<Rtp::RtpCodecParameters>> codecs {
			Rtp::CreateRtpCodecParametersDirect(
				builder, options.mimeType.c_str(), options.payloadType, options.clockRate,
				options.kind == Rtp::MediaKind::AUDIO ? flatbuffers::Optional<uint8_t>(2u)
																							: flatbuffers::nullopt,
				&parameters, &feedback)
		};

		// With rtxSsrc set, a second codec is appended whose apt parameter names the media payload
		// type. For example, Vp8 gives video/rtx on 97 with apt 96 at 90000 Hz.
		if (options.rtxSsrc)
		{
			const auto apt = Rtp::CreateInteger32(builder, options.payloadType);
			const std::vector<flatbuffers::Offset<Rtp::Parameter>> rtxParameters {
				Rtp::CreateParameterDirect(builder, "apt", Rtp::Value::Integer32, apt.Union())
			};
			const std::string rtxMimeType =
				options.kind == Rtp::MediaKind::AUDIO ? "audio/rtx" : "video/rtx";

			codecs.push_back(Rtp::CreateRtpCodecParametersDirect(
				builder, rtxMimeType.c_str(), options.rtxPayloadType, options.clockRate,
				flatbuffers::nullopt, &rtxParameters));
		}

		std::vector<flatbuffers::Offset<Rtp::RtpHeaderExtensionParameters>> extensions;

		for (const auto& [uri, id] : options.headerExtensions)
		{
			extensions.push_back(Rtp::CreateRtpHeaderExtensionParametersDirect(builder, uri, id));
		}

		// A null Offset leaves the encoding without an rtx table when no RTX SSRC is set.
		const auto rtx = options.rtxSsrc ? Rtp::CreateRtx(builder, *options.rtxSsrc)
																		 : flatbuffers::Offset<Rtp::Rtx>();
		// Exactly one encoding is written, and an empty scalabilityMode or a zero maxBitrate
		// leaves that field absent rather than empty or zero.
		const std::vector<flatbuffers::Offset<Rtp::RtpEncodingParameters>> encodings {
			Rtp::CreateRtpEncodingParametersDirect(
				builder, options.ssrc, nullptr, flatbuffers::nullopt, rtx, false,
				options.scalabilityMode.empty() ? nullptr : options.scalabilityMode.c_str(),
				options.maxBitrate != 0u ? flatbuffers::Optional<uint32_t>(options.maxBitrate)
																 : flatbuffers::nullopt)
		};
		const auto rtcp = Rtp::CreateRtcpParametersDirect(builder, "consumer-cname");
		// An empty mid is written as absent.
		const auto rtpParameters = Rtp::CreateRtpParametersDirect(
			builder, options.mid.empty() ? nullptr : options.mid.c_str(), &codecs, &extensions,
			&encodings, rtcp);

		std::vector<flatbuffers::Offset<Rtp::RtpEncodingParameters>> consumable;

		// Each consumable encoding carries only its SSRC, one per entry in order.
		for (const uint32_t ssrc : options.consumableSsrcs)
		{
			consumable.push_back(Rtp::CreateRtpEncodingParametersDirect(builder, ssrc));
		}

		// A default Offset is null, so the request carries no preferred layers unless
		// options.preferredLayers holds a value. An inner nullopt leaves only the temporal layer
		// absent.
		flatbuffers::Offset<FBS::Consumer::ConsumerLayers> preferredLayers;

		if (options.preferredLayers)
		{
			const auto& [spatial, temporal] = *options.preferredLayers;

			preferredLayers = FBS::Consumer::CreateConsumerLayers(
				builder, spatial,
				temporal ? flatbuffers::Optional<uint8_t>(*temporal) : flatbuffers::nullopt);
		}

		return FBS::Transport::CreateConsumeRequestDirect(
			builder, options.consumerId.c_str(), options.producerId.c_str(), options.kind, rtpParameters,
			options.type, &consumable, options.paused, preferredLayers, options.ignoreDtx);
	}

	// A finished request in a buffer of its own.
	class Request
	{
	public:
		// The Options are read only here, so later changes to them do not affect this request.
		explicit Request(const Options& options) { this->builder.Finish(Write(this->builder, options)); }

		// The returned pointer refers into this object's builder and is usable only while this
		// Request lives.
		const FBS::Transport::ConsumeRequest* Get() const
		{
			return flatbuffers::GetRoot<FBS::Transport::ConsumeRequest>(this->builder.GetBufferPointer());
		}

	private:
		flatbuffers::FlatBufferBuilder builder;
	};
} // namespace ConsumeRequests
