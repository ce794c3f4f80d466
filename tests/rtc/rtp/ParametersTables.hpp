/*
 * Builds RTP and SCTP parameter tables from plain descriptions into finished FlatBuffers buffers,
 * so tests can hand requests, well-formed or broken, to the code that reads them. The Write
 * overloads mirror the nested tables: each first creates its child strings, vectors and tables,
 * then opens its own table and adds their offsets, since FlatBuffers cannot build a child while a
 * table is open. WriteVector serves every list by choosing the matching Write for its item type.
 * Table owns the builder and its finished buffer; Of and Dump fill one from a description or from
 * an object's FillBuffer, and TypeErrorOf captures the text of a thrown QuorvelTypeError.
 */
#pragma once

// Descriptions of the RTP and SCTP parameter tables of requests, written into
// real FlatBuffers buffers. Every field left unset is left out of the table,
// required ones included, so tests can also build what a broken sender would.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FBS/rtpParameters_generated.h"
#include "FBS/sctpParameters_generated.h"

#include "worker/QuorvelTypeError.hpp"

namespace ParametersTables
{
	using Builder = flatbuffers::FlatBufferBuilder;

	// Alternative i is union member i (0: no member).
	using ParamValue =
		std::variant<std::monostate, bool, int32_t, double, std::string, std::vector<int32_t>>;

	// One name/value entry; unionType and emptyMember let a test pair a value kind with a missing
	// or mismatched member.
	struct Param
	{
		std::optional<std::string> name {};
		ParamValue value {};
		// Overrides the union type that `value` implies.
		std::optional<uint8_t> unionType {};
		// Writes the member as a table without its field.
		bool emptyMember { false };
	};

	struct Feedback
	{
		std::optional<std::string> type {};
		std::optional<std::string> parameter {};
	};

	struct Codec
	{
		std::optional<std::string> mimeType {};
		// 0 matches the default passed to AddElement, so a zero payload type or clock rate is left
		// out of the table.
		uint8_t payloadType { 0u };
		uint32_t clockRate { 0u };
		std::optional<uint8_t> channels {};
		std::optional<std::vector<Param>> parameters {};
		std::optional<std::vector<Feedback>> rtcpFeedback {};
	};

	struct Encoding
	{
		std::optional<uint32_t> ssrc {};
		std::optional<std::string> rid {};
		std::optional<uint8_t> codecPayloadType {};
		// Present: an rtx table, with this SSRC when non-zero.
		std::optional<uint32_t> rtxSsrc {};
		bool dtx { false };
		std::optional<std::string> scalabilityMode {};
		std::optional<uint32_t> maxBitrate {};
	};

	struct HeaderExtension
	{
		uint8_t uri { 0u };
		uint8_t id { 0u };
		bool encrypt { false };
		std::optional<std::vector<Param>> parameters {};
	};

	struct Rtcp
	{
		std::optional<std::string> cname {};
		std::optional<bool> reducedSize {};
	};

	struct Rtp
	{
		std::optional<std::string> mid {};
		// Codecs, header extensions, encodings and rtcp start present but empty, so a default Rtp
		// writes all four while mid and tag stay absent.
		std::optional<std::vector<Codec>> codecs { std::vector<Codec> {} };
		std::optional<std::vector<HeaderExtension>> headerExtensions {
			std::vector<HeaderExtension> {}
		};
		std::optional<std::vector<Encoding>> encodings { std::vector<Encoding> {} };
		std::optional<Rtcp> rtcp { Rtcp {} };
		std::optional<std::string> tag {};
	};

	struct SctpStream
	{
		std::optional<uint16_t> streamId {};
		std::optional<bool> ordered {};
		std::optional<uint16_t> maxPacketLifeTime {};
		std::optional<uint16_t> maxRetransmits {};
	};

	inline flatbuffers::Offset<flatbuffers::String>
	WriteString(Builder& builder, const std::optional<std::string>& text)
	{
		// An absent text gives a null offset, which AddOffset skips, so the field is left out.
		return text ? builder.CreateString(*text) : flatbuffers::Offset<flatbuffers::String>();
	}

	inline flatbuffers::Offset<void> WriteMember(Builder& builder, const Param& param)
	{
		namespace F = FBS::RtpParameters;

		// A table with no fields stands for a member whose value field is missing.
		if (param.emptyMember)
		{
			return flatbuffers::Offset<void>(builder.EndTable(builder.StartTable()));
		}

		// Variant index i builds union member i; index 0 gives a null offset, so the value field
		// is left out.
		switch (param.value.index())
		{
			case 1:
				return F::CreateBoolean(builder, std::get<bool>(param.value)).Union();
			case 2:
				return F::CreateInteger32(builder, std::get<int32_t>(param.value)).Union();
			case 3:
				return F::CreateDouble(builder, std::get<double>(param.value)).Union();
			case 4:
			{
				const auto text = builder.CreateString(std::get<std::string>(param.value));

				return F::CreateString(builder, text).Union();
			}
			case 5:
				// The Direct form writes the vector inside the builder from the pointed-to ints.
				return F::CreateInteger32ArrayDirect(builder, &std::get<std::vector<int32_t>>(param.value))
					.Union();
			default:
				return {};
		}
	}

	inline flatbuffers::Offset<FBS::RtpParameters::Parameter>
	Write(Builder& builder, const Param& param)
	{
		using T = FBS::RtpParameters::Parameter;
		// Member and name are created before StartTable because no other object may be built while
		// a table is open.
		const auto member = WriteMember(builder, param);
		const auto name = WriteString(builder, param.name);
		const auto start = builder.StartTable();

		builder.AddOffset(T::VT_NAME, name);
		// A type of 0 equals the default and is left out; unionType can set any type regardless of
		// the member actually written.
		builder.AddElement<uint8_t>(
			T::VT_VALUE_TYPE, param.unionType.value_or(static_cast<uint8_t>(param.value.index())), 0);
		builder.AddOffset(T::VT_VALUE, member);

		return flatbuffers::Offset<T>(builder.EndTable(start));
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtcpFeedback>
	Write(Builder& builder, const Feedback& feedback)
	{
		using T = FBS::RtpParameters::RtcpFeedback;
		const auto type = WriteString(builder, feedback.type);
		const auto parameter = WriteString(builder, feedback.parameter);
		const auto start = builder.StartTable();

		builder.AddOffset(T::VT_TYPE, type);
		builder.AddOffset(T::VT_PARAMETER, parameter);

		return flatbuffers::Offset<T>(builder.EndTable(start));
	}

	// An absent list stays absent; a present one is written even when empty.
	template <typename Item>
	auto WriteVector(Builder& builder, const std::optional<std::vector<Item>>& items)
	{
		using Element = decltype(Write(builder, std::declval<const Item&>()));

		if (!items)
		{
			return flatbuffers::Offset<flatbuffers::Vector<Element>>();
		}

		std::vector<Element> offsets;

		for (const auto& item : *items)
		{
			offsets.push_back(Write(builder, item));
		}

		return builder.CreateVector(offsets);
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtpCodecParameters>
	Write(Builder& builder, const Codec& codec)
	{
		using T = FBS::RtpParameters::RtpCodecParameters;
		const auto mimeType = WriteString(builder, codec.mimeType);
		const auto parameters = WriteVector(builder, codec.parameters);
		const auto rtcpFeedback = WriteVector(builder, codec.rtcpFeedback);
		const auto start = builder.StartTable();

		builder.AddOffset(T::VT_MIMETYPE, mimeType);
		builder.AddElement<uint8_t>(T::VT_PAYLOADTYPE, codec.payloadType, 0);
		builder.AddElement<uint32_t>(T::VT_CLOCKRATE, codec.clockRate, 0);

		// Added without a default, so a set channel count of 0 is still written.
		if (codec.channels)
		{
			builder.AddElement<uint8_t>(T::VT_CHANNELS, *codec.channels);
		}

		builder.AddOffset(T::VT_PARAMETERS, parameters);
		builder.AddOffset(T::VT_RTCPFEEDBACK, rtcpFeedback);

		return flatbuffers::Offset<T>(builder.EndTable(start));
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>
	Write(Builder& builder, const Encoding& encoding)
	{
		const auto rid = WriteString(builder, encoding.rid);
		// Absent rtxSsrc means no rtx table; a zero SSRC gives a table without its field.
		const auto rtx = encoding.rtxSsrc ? FBS::RtpParameters::CreateRtx(builder, *encoding.rtxSsrc)
																			: flatbuffers::Offset<FBS::RtpParameters::Rtx>();
		const auto scalabilityMode = WriteString(builder, encoding.scalabilityMode);

		// Unset optional scalars are passed as nullopt and left out of the table.
		return FBS::RtpParameters::CreateRtpEncodingParameters(
			builder,
			encoding.ssrc ? flatbuffers::Optional<uint32_t>(*encoding.ssrc) : flatbuffers::nullopt, rid,
			encoding.codecPayloadType ? flatbuffers::Optional<uint8_t>(*encoding.codecPayloadType)
																: flatbuffers::nullopt,
			rtx, encoding.dtx, scalabilityMode,
			encoding.maxBitrate ? flatbuffers::Optional<uint32_t>(*encoding.maxBitrate)
													: flatbuffers::nullopt);
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtpHeaderExtensionParameters>
	Write(Builder& builder, const HeaderExtension& headerExtension)
	{
		const auto parameters = WriteVector(builder, headerExtension.parameters);

		return FBS::RtpParameters::CreateRtpHeaderExtensionParameters(
			builder, static_cast<FBS::RtpParameters::RtpHeaderExtensionUri>(headerExtension.uri),
			headerExtension.id, headerExtension.encrypt, parameters);
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtcpParameters>
	Write(Builder& builder, const Rtcp& rtcp)
	{
		using T = FBS::RtpParameters::RtcpParameters;
		const auto cname = WriteString(builder, rtcp.cname);
		const auto start = builder.StartTable();

		builder.AddOffset(T::VT_CNAME, cname);

		if (rtcp.reducedSize)
		{
			builder.AddElement<uint8_t>(T::VT_REDUCEDSIZE, *rtcp.reducedSize);
		}

		return flatbuffers::Offset<T>(builder.EndTable(start));
	}

	inline flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
	Write(Builder& builder, const Rtp& rtp)
	{
		using T = FBS::RtpParameters::RtpParameters;
		const auto mid = WriteString(builder, rtp.mid);
		const auto codecs = WriteVector(builder, rtp.codecs);
		const auto headerExtensions = WriteVector(builder, rtp.headerExtensions);
		const auto encodings = WriteVector(builder, rtp.encodings);
		// A cleared rtcp gives a null offset and no rtcp field.
		const auto rtcp = rtp.rtcp ? Write(builder, *rtp.rtcp)
															 : flatbuffers::Offset<FBS::RtpParameters::RtcpParameters>();
		const auto tag = WriteString(builder, rtp.tag);
		const auto start = builder.StartTable();

		builder.AddOffset(T::VT_MID, mid);
		builder.AddOffset(T::VT_CODECS, codecs);
		builder.AddOffset(T::VT_HEADEREXTENSIONS, headerExtensions);
		builder.AddOffset(T::VT_ENCODINGS, encodings);
		builder.AddOffset(T::VT_RTCP, rtcp);
		builder.AddOffset(T::VT_TAG, tag);

		return flatbuffers::Offset<T>(builder.EndTable(start));
	}

	inline flatbuffers::Offset<FBS::SctpParameters::SctpStreamParameters>
	Write(Builder& builder, const SctpStream& stream)
	{
		using T = FBS::SctpParameters::SctpStreamParameters;
		const auto start = builder.StartTable();

		// Each SCTP field is written only when set, including zeros.
		if (stream.streamId)
		{
			builder.AddElement<uint16_t>(T::VT_STREAMID, *stream.streamId);
		}

		if (stream.ordered)
		{
			builder.AddElement<uint8_t>(T::VT_ORDERED, *stream.ordered);
		}

		if (stream.maxPacketLifeTime)
		{
			builder.AddElement<uint16_t>(T::VT_MAXPACKETLIFETIME, *stream.maxPacketLifeTime);
		}

		if (stream.maxRetransmits)
		{
			builder.AddElement<uint16_t>(T::VT_MAXRETRANSMITS, *stream.maxRetransmits);
		}

		return flatbuffers::Offset<T>(builder.EndTable(start));
	}

	// A finished buffer whose root is a table of type T.
	template <typename T>
	class Table
	{
	public:
		template <typename Build>
		explicit Table(Build&& build)
		{
			// The callback runs once on the owned builder and its root offset finishes the buffer.
			this->builder.Finish(build(this->builder));
		}

		// The returned pointer points into this Table's builder and is valid only while the Table
		// lives.
		const T* Get() const { return flatbuffers::GetRoot<T>(this->builder.GetBufferPointer()); }

	private:
		Builder builder;
	};

	// The table a description gives, e.g. Of<FBS::RtpParameters::Rtx>(...).
	template <typename T, typename Spec>
	Table<T> Of(const Spec& spec)
	{
		// The description is captured by reference, which is sound since the constructor runs the
		// callback at once.
		return Table<T>([&spec](Builder& builder) { return Write(builder, spec); });
	}

	// The table an object writes with its FillBuffer.
	template <typename T, typename Object>
	Table<T> Dump(const Object& object)
	{
		return Table<T>([&object](Builder& builder) { return object.FillBuffer(builder); });
	}

	// The text of the QuorvelTypeError that `f` throws, or "" when it throws
	// none. Any other exception fails the test that calls it.
	template <typename F>
	std::string TypeErrorOf(F&& f)
	{
		try
		{
			f();
		}
		catch (const QuorvelTypeError& error)
		{
			return error.what();
		}

		// No throw gives an empty string.
		return {};
	}
} // namespace ParametersTables
