// Every generated header is included here, so that the whole schema compiles
// with the project's warnings in every build.

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include "FBS/activeSpeakerObserver_generated.h"
#include "FBS/audioLevelObserver_generated.h"
#include "FBS/common_generated.h"
#include "FBS/consumer_generated.h"
#include "FBS/dataConsumer_generated.h"
#include "FBS/dataProducer_generated.h"
#include "FBS/directTransport_generated.h"
#include "FBS/libUring_generated.h"
#include "FBS/log_generated.h"
#include "FBS/message_generated.h"
#include "FBS/notification_generated.h"
#include "FBS/pipeTransport_generated.h"
#include "FBS/plainTransport_generated.h"
#include "FBS/producer_generated.h"
#include "FBS/request_generated.h"
#include "FBS/response_generated.h"
#include "FBS/router_generated.h"
#include "FBS/rtpObserver_generated.h"
#include "FBS/rtpPacket_generated.h"
#include "FBS/rtpParameters_generated.h"
#include "FBS/rtpStream_generated.h"
#include "FBS/rtxStream_generated.h"
#include "FBS/sctpAssociation_generated.h"
#include "FBS/sctpParameters_generated.h"
#include "FBS/srtpParameters_generated.h"
#include "FBS/transport_generated.h"
#include "FBS/webRtcServer_generated.h"
#include "FBS/webRtcTransport_generated.h"
#include "FBS/worker_generated.h"

#include "tests/DeathTest.hpp"

namespace
{
	// A table of type T with no field written, as a sender that leaves every
	// field out produces it. Built without the generated builder, which would
	// refuse the missing required fields.
	template <typename T>
	class Empty
	{
	public:
		// Builds the empty table once per object. The bytes live in the member builder, so a
		// pointer from operator-> stays valid only while this object does.
		Empty()
		{
			// With nothing added between StartTable and EndTable, the vtable lists no fields, so
			// every accessor falls back to its default or reads as absent.
			const auto start = this->builder.StartTable();

			// Finishing through a raw Offset skips the generated Create helpers and their
			// required-field check. Nothing here verifies this buffer before it is read.
			this->builder.Finish(flatbuffers::Offset<T>(this->builder.EndTable(start)));
		}

		const T* operator->() const
		{
			// Finds the root again on each call. For Empty<T>()->x(), the temporary keeps the
			// buffer alive until the end of the full expression, long enough for the accessor to
			// return.
			return flatbuffers::GetRoot<T>(this->builder.GetBufferPointer());
		}

	private:
		// Owns the bytes that operator-> reads.
		flatbuffers::FlatBufferBuilder builder;
	};

	// Whether the field at the given vtable slot is stored in the table.
	template <typename T>
	bool IsStored(const T* table, flatbuffers::voffset_t slot)
	{
		// Every generated table derives from flatbuffers::Table, so the cast reaches CheckField.
		// It is false when the slot lies past the end of the vtable or holds a zero offset, the
		// two ways a writer leaves a field out.
		return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(slot);
	}

	// Finishes the builder on a message the way the channel frames it and
	// verifies the result, required fields included.
	const FBS::Message::Message* FinishMessage(
		flatbuffers::FlatBufferBuilder& builder, FBS::Message::Body type,
		flatbuffers::Offset<void> body)
	{
		// Size-prefixed finishing puts the length in front of the root, and both the verifier and
		// GetSizePrefixedRoot below expect that prefix.
		builder.FinishSizePrefixed(FBS::Message::CreateMessage(builder, type, body));

		// Spans the whole finished buffer, prefix included.
		flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());

		// EXPECT rather than ASSERT: a failed verification is reported, but the pointer is still
		// returned so the caller's own checks run on the bytes.
		EXPECT_TRUE(FBS::Message::VerifySizePrefixedMessageBuffer(verifier));

		// Points into the builder's buffer and is valid until that builder changes or is
		// destroyed. Each caller calls this after its last write.
		return flatbuffers::GetSizePrefixedRoot<FBS::Message::Message>(builder.GetBufferPointer());
	}

	// One vtable slot: the generated VT_ constant and the number it must equal. A slot is 4 plus 2
	// per field id, e.g. Request.body at id 4 gives 4 + 2 × 4 = 12.
	struct SlotCase
	{
		const char* field;
		flatbuffers::voffset_t slot;
		flatbuffers::voffset_t expected;
	};

	// A value read through generated code, widened to int64_t so enums, bools and integers fit one
	// table, next to the number it must equal.
	struct ValueCase
	{
		const char* field;
		int64_t value;
		int64_t expected;
	};

	// Whether an optional scalar read back holding a value.
	struct PresenceCase
	{
		const char* field;
		bool present;
	};
} // namespace

// Pins the vtable offsets of the envelope tables and of fields behind unions. A changed field id
// moves its slot, and a reader using the other numbering would read a different field.
TEST(Schema, EnvelopeFieldsSitInTheirVtableSlots)
{
	using FBS::Message::Message;
	using FBS::Notification::Notification;
	using FBS::Request::Request;
	using FBS::Response::Response;
	using FBS::WebRtcTransport::WebRtcTransportOptions;

	// WebRtcTransportOptions.listenMode at 8 is id 2, after base at id 0 and the union's type
	// field at id 1. enableUdp follows at id 3, slot 10.
	const SlotCase cases[] = {
		{ "Message.body type", Message::VT_BODY_TYPE, 4 },
		{ "Message.body", Message::VT_BODY, 6 },
		{ "Request.id", Request::VT_ID, 4 },
		{ "Request.method", Request::VT_METHOD, 6 },
		{ "Request.handlerId", Request::VT_HANDLERID, 8 },
		{ "Request.body type", Request::VT_BODY_TYPE, 10 },
		{ "Request.body", Request::VT_BODY, 12 },
		{ "Response.id", Response::VT_ID, 4 },
		{ "Response.accepted", Response::VT_ACCEPTED, 6 },
		{ "Response.body type", Response::VT_BODY_TYPE, 8 },
		{ "Response.body", Response::VT_BODY, 10 },
		{ "Response.error", Response::VT_ERROR, 12 },
		{ "Response.reason", Response::VT_REASON, 14 },
		{ "Notification.handlerId", Notification::VT_HANDLERID, 4 },
		{ "Notification.event", Notification::VT_EVENT, 6 },
		{ "Notification.body type", Notification::VT_BODY_TYPE, 8 },
		{ "Notification.body", Notification::VT_BODY, 10 },
		// Fields after a union count both of its ids.
		{ "WebRtcTransportOptions.listenMode", WebRtcTransportOptions::VT_LISTENMODE, 8 },
		{ "WebRtcTransportOptions.enableUdp", WebRtcTransportOptions::VT_ENABLEUDP, 10 },
		{ "WebRtcTransportOptions.iceConsentTimeout", WebRtcTransportOptions::VT_ICECONSENTTIMEOUT,
			18 },
		{ "Parameter.value", FBS::RtpParameters::Parameter::VT_VALUE, 8 },
		{ "Producer.TraceNotification.info", FBS::Producer::TraceNotification::VT_INFO, 12 },
		{ "Consumer.TraceNotification.info", FBS::Consumer::TraceNotification::VT_INFO, 12 },
		{ "Transport.TraceNotification.info", FBS::Transport::TraceNotification::VT_INFO, 12 },
		{ "RtpStream.Stats.data", FBS::RtpStream::Stats::VT_DATA, 6 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.field);
		// The slot is a compile-time constant, so a mismatch shows up here, named through
		// SCOPED_TRACE, rather than as a misread buffer.
		EXPECT_EQ(c.slot, c.expected);
	}
}

// Checks that each enum and union has the expected number of members, numbered densely from 0, and
// that the names and types at their ends are as expected.
TEST(Schema, EnumAndUnionSizes)
{
	// count is the length of the generated values array. With min 0, max equals count − 1 only
	// when no number is skipped, e.g. 68 methods running 0 to 67.
	const struct
	{
		const char* name;
		size_t count;
		int min;
		int max;
		size_t expectedCount;
		int expectedMax;
	} cases[] = {
		{ "Request.Method", std::size(FBS::Request::EnumValuesMethod()),
			static_cast<int>(FBS::Request::Method::MIN), static_cast<int>(FBS::Request::Method::MAX), 68,
			67 },
		{ "Notification.Event", std::size(FBS::Notification::EnumValuesEvent()),
			static_cast<int>(FBS::Notification::Event::MIN),
			static_cast<int>(FBS::Notification::Event::MAX), 32, 31 },
		{ "Message.Body", std::size(FBS::Message::EnumValuesBody()),
			static_cast<int>(FBS::Message::Body::MIN), static_cast<int>(FBS::Message::Body::MAX), 5, 4 },
		{ "Request.Body", std::size(FBS::Request::EnumValuesBody()),
			static_cast<int>(FBS::Request::Body::MIN), static_cast<int>(FBS::Request::Body::MAX), 40,
			39 },
		{ "Response.Body", std::size(FBS::Response::EnumValuesBody()),
			static_cast<int>(FBS::Response::Body::MIN), static_cast<int>(FBS::Response::Body::MAX), 33,
			32 },
		{ "Notification.Body", std::size(FBS::Notification::EnumValuesBody()),
			static_cast<int>(FBS::Notification::Body::MIN),
			static_cast<int>(FBS::Notification::Body::MAX), 23, 22 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.count, c.expectedCount);
		// Unions hold NONE at 0 and their count includes it: Message.Body has 5 values, NONE plus
		// four bodies, with Log at 4.
		EXPECT_EQ(c.min, 0);
		EXPECT_EQ(c.max, c.expectedMax);
	}

	// The ends of each table, where an off-by-one in the lists would show.
	EXPECT_STREQ(FBS::Request::EnumNameMethod(FBS::Request::Method::MIN), "WORKER_DUMP");
	// MAX must name the last listed method, consistent with the count of 68 above.
	EXPECT_STREQ(
		FBS::Request::EnumNameMethod(FBS::Request::Method::MAX), "RTPOBSERVER_REMOVE_PRODUCER");
	// Members 3 and 4 are checked by number, so a swap or an insertion around them changes the
	// name returned here.
	EXPECT_STREQ(
		FBS::Notification::EnumNameEvent(static_cast<FBS::Notification::Event>(3)),
		"DATAPRODUCER_SEND");
	EXPECT_STREQ(
		FBS::Notification::EnumNameEvent(static_cast<FBS::Notification::Event>(4)), "WORKER_RUNNING");
	EXPECT_STREQ(
		FBS::Notification::EnumNameEvent(FBS::Notification::Event::MAX), "AUDIOLEVELOBSERVER_VOLUMES");
	// The C++ type of each last member maps to its number.
	EXPECT_EQ(static_cast<int>(FBS::Message::BodyTraits<FBS::Log::Log>::enum_value), 4);
	// BodyTraits maps each body type to its union tag. These land on the MAX values checked in the
	// loop: 39, 32 and 22.
	EXPECT_EQ(
		static_cast<int>(FBS::Request::BodyTraits<FBS::RtpObserver::RemoveProducerRequest>::enum_value),
		39);
	EXPECT_EQ(
		static_cast<int>(
			FBS::Response::BodyTraits<FBS::DataConsumer::RemoveSubchannelResponse>::enum_value),
		32);
	EXPECT_EQ(
		static_cast<int>(
			FBS::Notification::BodyTraits<FBS::AudioLevelObserver::VolumesNotification>::enum_value),
		22);
}

// The numbers are the wire contract with the controlling process. These are
// the members whose number does not follow from their neighbours' order (a
// close before a create, a consume before a produce-data), where reordering
// the schema source would silently renumber them.
TEST(Schema, EnumeratorsKeepTheirWireNumbers)
{
	// Each entry casts the enumerator to int64_t and compares it with a fixed number. A reorder in
	// the schema changes the cast value while the name still compiles.
	const ValueCase cases[] = {
		{ "Method::WORKER_CREATE_ROUTER",
			static_cast<int64_t>(FBS::Request::Method::WORKER_CREATE_ROUTER), 4 },
		{ "Method::WORKER_CLOSE_WEBRTC_SERVER",
			static_cast<int64_t>(FBS::Request::Method::WORKER_CLOSE_WEBRTC_SERVER), 5 },
		{ "Method::TRANSPORT_CONNECT", static_cast<int64_t>(FBS::Request::Method::TRANSPORT_CONNECT),
			20 },
		{ "Method::TRANSPORT_PRODUCE_DATA",
			static_cast<int64_t>(FBS::Request::Method::TRANSPORT_PRODUCE_DATA), 26 },
		{ "Method::TRANSPORT_CONSUME", static_cast<int64_t>(FBS::Request::Method::TRANSPORT_CONSUME),
			27 },
		{ "Method::WEBRTCTRANSPORT_CONNECT",
			static_cast<int64_t>(FBS::Request::Method::WEBRTCTRANSPORT_CONNECT), 36 },
		{ "Request::Body::Worker_CloseWebRtcServerRequest",
			static_cast<int64_t>(FBS::Request::Body::Worker_CloseWebRtcServerRequest), 3 },
		{ "Request::Body::Worker_CreateRouterRequest",
			static_cast<int64_t>(FBS::Request::Body::Worker_CreateRouterRequest), 4 },
		{ "Request::Body::Router_CreateActiveSpeakerObserverRequest",
			static_cast<int64_t>(FBS::Request::Body::Router_CreateActiveSpeakerObserverRequest), 10 },
		{ "Request::Body::Router_CloseTransportRequest",
			static_cast<int64_t>(FBS::Request::Body::Router_CloseTransportRequest), 12 },
		{ "Request::Body::Transport_ConsumeRequest",
			static_cast<int64_t>(FBS::Request::Body::Transport_ConsumeRequest), 18 },
		{ "Request::Body::Transport_ProduceDataRequest",
			static_cast<int64_t>(FBS::Request::Body::Transport_ProduceDataRequest), 19 },
		{ "Request::Body::WebRtcTransport_ConnectRequest",
			static_cast<int64_t>(FBS::Request::Body::WebRtcTransport_ConnectRequest), 28 },
		{ "Response::Body::DataConsumer_GetBufferedAmountResponse",
			static_cast<int64_t>(FBS::Response::Body::DataConsumer_GetBufferedAmountResponse), 27 },
		{ "Response::Body::DataConsumer_DumpResponse",
			static_cast<int64_t>(FBS::Response::Body::DataConsumer_DumpResponse), 28 },
		{ "Notification::Body::Transport_SctpStateChangeNotification",
			static_cast<int64_t>(FBS::Notification::Body::Transport_SctpStateChangeNotification), 2 },
		{ "Notification::Body::Producer_SendNotification",
			static_cast<int64_t>(FBS::Notification::Body::Producer_SendNotification), 3 },
		{ "Notification::Body::Transport_TraceNotification",
			static_cast<int64_t>(FBS::Notification::Body::Transport_TraceNotification), 5 },
		{ "Notification::Body::DataConsumer_MessageNotification",
			static_cast<int64_t>(FBS::Notification::Body::DataConsumer_MessageNotification), 19 },
		{ "Notification::Body::DataConsumer_BufferedAmountLowNotification",
			static_cast<int64_t>(FBS::Notification::Body::DataConsumer_BufferedAmountLowNotification),
			20 },
		{ "Transport::Protocol::UDP", static_cast<int64_t>(FBS::Transport::Protocol::UDP), 1 },
		{ "Transport::Protocol::TCP", static_cast<int64_t>(FBS::Transport::Protocol::TCP), 2 },
		{ "RtpHeaderExtensionUri::QUORVEL_PACKET_ID",
			static_cast<int64_t>(FBS::RtpParameters::RtpHeaderExtensionUri::QUORVEL_PACKET_ID), 11 },
		{ "Producer::TraceEventType::SR", static_cast<int64_t>(FBS::Producer::TraceEventType::SR), 5 },
		{ "RtpParameters::Value::Integer32Array",
			static_cast<int64_t>(FBS::RtpParameters::Value::Integer32Array), 5 },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.field);
		EXPECT_EQ(c.value, c.expected);
	}
}

// An empty table stores nothing, so each accessor returns the schema default. These fields have
// non-zero defaults, where a lost default would read as 0.
TEST(Schema, EmptyTablesReadTheirNonZeroDefaults)
{
	using FBS::Transport::Protocol;

	// Protocol defaults are compared as numbers in the same int64_t column.
	const auto udp = static_cast<int64_t>(Protocol::UDP);
	// Bools widen to 1, so each true default is compared as 1 against the accessor's widened bool.
	const ValueCase cases[] = {
		{ "ListenInfo.protocol", static_cast<int64_t>(Empty<FBS::Transport::ListenInfo>()->protocol()),
			udp },
		{ "Tuple.protocol", static_cast<int64_t>(Empty<FBS::Transport::Tuple>()->protocol()), udp },
		{ "IceCandidate.protocol",
			static_cast<int64_t>(Empty<FBS::WebRtcTransport::IceCandidate>()->protocol()), udp },
		{ "Options.maxMessageSize", Empty<FBS::Transport::Options>()->maxMessageSize(), 262144 },
		{ "Options.initialAvailableOutgoingBitrate",
			Empty<FBS::Transport::Options>()->initialAvailableOutgoingBitrate(), 600000 },
		{ "Options.sctpSendBufferSize", Empty<FBS::Transport::Options>()->sctpSendBufferSize(),
			262144 },
		{ "NumSctpStreams.OS", Empty<FBS::SctpParameters::NumSctpStreams>()->OS(), 1024 },
		{ "NumSctpStreams.MIS", Empty<FBS::SctpParameters::NumSctpStreams>()->MIS(), 1024 },
		{ "SctpParameters.port", Empty<FBS::SctpParameters::SctpParameters>()->port(), 5000 },
		{ "WebRtcTransportOptions.enableUdp",
			Empty<FBS::WebRtcTransport::WebRtcTransportOptions>()->enableUdp(), true },
		{ "WebRtcTransportOptions.enableTcp",
			Empty<FBS::WebRtcTransport::WebRtcTransportOptions>()->enableTcp(), true },
		{ "WebRtcTransportOptions.iceConsentTimeout",
			Empty<FBS::WebRtcTransport::WebRtcTransportOptions>()->iceConsentTimeout(), 30 },
		{ "IceParameters.iceLite", Empty<FBS::WebRtcTransport::IceParameters>()->iceLite(), true },
		{ "RtcpParameters.reducedSize", Empty<FBS::RtpParameters::RtcpParameters>()->reducedSize(),
			true },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.field);
		EXPECT_EQ(c.value, c.expected);
	}
}

// Optional scalars return flatbuffers::Optional, so an empty table must read each listed field as
// holding no value, not as 0.
TEST(Schema, EmptyTablesReadOptionalScalarsAsAbsent)
{
// Expands to a PresenceCase: the stringised table and field name, and has_value() of that field
// read from a fresh Empty of that table.
#define QV_PRESENT(table, field)                                                                   \
	{                                                                                                \
#table "." #field, Empty < FBS::table>()->field().has_value()                                  \
	}
	const PresenceCase cases[] = {
		QV_PRESENT(Transport::Options, maxSctpMessageSize),
		QV_PRESENT(Transport::RecvRtpHeaderExtensions, mid),
		QV_PRESENT(Transport::RecvRtpHeaderExtensions, rid),
		QV_PRESENT(Transport::RecvRtpHeaderExtensions, rrid),
		QV_PRESENT(Transport::RecvRtpHeaderExtensions, absSendTime),
		QV_PRESENT(Transport::RecvRtpHeaderExtensions, transportWideCc01),
		QV_PRESENT(Transport::Dump, sctpState),
		QV_PRESENT(Transport::Stats, sctpState),
		QV_PRESENT(Transport::Stats, availableOutgoingBitrate),
		QV_PRESENT(Transport::Stats, availableIncomingBitrate),
		QV_PRESENT(Transport::Stats, maxIncomingBitrate),
		QV_PRESENT(Transport::Stats, maxOutgoingBitrate),
		QV_PRESENT(Transport::Stats, minOutgoingBitrate),
		QV_PRESENT(Transport::Stats, rtpPacketLossReceived),
		QV_PRESENT(Transport::Stats, rtpPacketLossSent),
		QV_PRESENT(SctpParameters::SctpStreamParameters, ordered),
		QV_PRESENT(SctpParameters::SctpStreamParameters, maxPacketLifeTime),
		QV_PRESENT(SctpParameters::SctpStreamParameters, maxRetransmits),
		QV_PRESENT(WebRtcTransport::IceCandidate, tcpType),
		QV_PRESENT(PlainTransport::PlainTransportOptions, srtpCryptoSuite),
		QV_PRESENT(PlainTransport::ConnectRequest, port),
		QV_PRESENT(PlainTransport::ConnectRequest, rtcpPort),
		QV_PRESENT(PipeTransport::ConnectRequest, port),
		QV_PRESENT(RtpParameters::RtpCodecParameters, channels),
		QV_PRESENT(RtpParameters::RtpEncodingParameters, ssrc),
		QV_PRESENT(RtpParameters::RtpEncodingParameters, codecPayloadType),
		QV_PRESENT(RtpParameters::RtpEncodingParameters, maxBitrate),
		QV_PRESENT(RtpParameters::EncodingMapping, ssrc),
		QV_PRESENT(RtpStream::Params, rtxSsrc),
		QV_PRESENT(RtpStream::Params, rtxPayloadType),
		QV_PRESENT(RtpStream::BaseStats, rtxSsrc),
		QV_PRESENT(RtpPacket::Dump, wideSequenceNumber),
		QV_PRESENT(Consumer::ConsumerLayers, temporalLayer),
		QV_PRESENT(Consumer::ConsumerDump, preferredSpatialLayer),
		QV_PRESENT(Consumer::ConsumerDump, targetSpatialLayer),
		QV_PRESENT(Consumer::ConsumerDump, currentSpatialLayer),
		QV_PRESENT(Consumer::ConsumerDump, preferredTemporalLayer),
		QV_PRESENT(Consumer::ConsumerDump, targetTemporalLayer),
		QV_PRESENT(Consumer::ConsumerDump, currentTemporalLayer),
		QV_PRESENT(DataProducer::SendNotification, requiredSubchannel),
	};
#undef QV_PRESENT

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.field);
		// Passes only when none of the listed optionals reads a value.
		EXPECT_FALSE(c.present);
	}
}

// With the builder's default settings, a scalar equal to its default is skipped on write, while an
// optional scalar is written whenever it is set.
TEST(Schema, DefaultsAreLeftOutWhileZeroOptionalsAreStored)
{
	// Defaults are not forced on this builder, and the not-stored checks below depend on that.
	flatbuffers::FlatBufferBuilder builder;

	// A scalar equal to its default is not stored yet reads as it; one that
	// differs is stored, 0 included where the default is not 0.
	auto sctpParameters = FBS::SctpParameters::CreateSctpParameters(builder, 5000);
	// NEW is expected to equal the field's default, which is why it is checked as not stored
	// below.
	auto iceState = FBS::WebRtcTransport::CreateIceStateChangeNotification(
		builder, FBS::WebRtcTransport::IceState::NEW);
	// OS is given 0 against a default of 1024, as the empty-table test reads, so it must be
	// stored. MIS equals its default and is dropped.
	auto numSctpStreams = FBS::SctpParameters::CreateNumSctpStreams(builder, 0, 1024);
	// An optional scalar set to 0 is present: absence differs from every value.
	auto layers = FBS::Consumer::CreateConsumerLayers(builder, 0, 0);
	// Sets ordered to false and leaves maxRetransmits out, so one optional is present with a false
	// value and the other is absent.
	auto streamParameters = FBS::SctpParameters::CreateSctpStreamParameters(builder, 0, false);

	// Only sctpParameters becomes the root. The other tables still sit in the buffer and are
	// reached through their own offsets.
	builder.Finish(sctpParameters);

	// GetTemporaryPointer resolves an offset into the current buffer. These calls come after
	// Finish, so no later write can move the bytes under them.
	const auto* sctp = flatbuffers::GetTemporaryPointer(builder, sctpParameters);
	const auto* state = flatbuffers::GetTemporaryPointer(builder, iceState);
	const auto* streams = flatbuffers::GetTemporaryPointer(builder, numSctpStreams);
	const auto* consumerLayers = flatbuffers::GetTemporaryPointer(builder, layers);
	const auto* stream = flatbuffers::GetTemporaryPointer(builder, streamParameters);

	// Not stored, yet the accessor returns 5000 from the default.
	EXPECT_FALSE(IsStored(sctp, FBS::SctpParameters::SctpParameters::VT_PORT));
	EXPECT_EQ(sctp->port(), 5000);
	EXPECT_FALSE(IsStored(state, FBS::WebRtcTransport::IceStateChangeNotification::VT_ICESTATE));
	EXPECT_EQ(state->iceState(), FBS::WebRtcTransport::IceState::NEW);
	// 0 differs from the default, so it is written and reads back 0 rather than 1024.
	EXPECT_TRUE(IsStored(streams, FBS::SctpParameters::NumSctpStreams::VT_OS));
	EXPECT_EQ(streams->OS(), 0);
	EXPECT_FALSE(IsStored(streams, FBS::SctpParameters::NumSctpStreams::VT_MIS));
	EXPECT_EQ(streams->MIS(), 1024);

	// The ASSERT stops the test before value() is read on an absent optional.
	ASSERT_TRUE(consumerLayers->temporalLayer().has_value());
	EXPECT_EQ(consumerLayers->temporalLayer().value(), 0);
	ASSERT_TRUE(stream->ordered().has_value());
	EXPECT_FALSE(stream->ordered().value());
	// maxRetransmits was not passed to the Create call, so nothing was written for it.
	EXPECT_FALSE(stream->maxRetransmits().has_value());
}

// Builds a full request inside a message, verifies it, and reads every level back through the
// union accessors.
TEST(Schema, RequestRoundTrip)
{
	flatbuffers::FlatBufferBuilder builder;

	// Nested tables, strings and vectors must be written before the table that refers to them, so
	// the build runs from the leaves up.
	auto listenInfo = FBS::Transport::CreateListenInfoDirect(
		builder, FBS::Transport::Protocol::TCP, "127.0.0.1", "example.invalid", true, 0,
		FBS::Transport::CreatePortRange(builder, 40000, 40010));
	// The Direct helper copies these offsets into the buffer during the call.
	std::vector<flatbuffers::Offset<FBS::Transport::ListenInfo>> listenInfos { listenInfo };
	auto listenSockets = FBS::WebRtcTransport::CreateListenSocketsDirect(builder, &listenInfos);
	// numSctpStreams is created with no arguments, so its fields are omitted and OS later reads
	// 1024 from the default.
	auto base = FBS::Transport::CreateOptions(
		builder, false, 262144, 600000, true, FBS::SctpParameters::CreateNumSctpStreams(builder),
		65536);
	// iceConsentTimeout 0 differs from its default of 30, so it is stored and reads back 0. The
	// booleans read back as enableUdp false, enableTcp true and preferTcp true.
	auto options = FBS::WebRtcTransport::CreateWebRtcTransportOptions(
		builder, base, FBS::WebRtcTransport::ListenMode::ListenSockets, listenSockets.Union(), false,
		true, false, true, 0);
	auto body =
		FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, "transport-1", options);
	// The body tag and the body offset must agree, or the matching body_as_ accessor returns null.
	auto request = FBS::Request::CreateRequestDirect(
		builder, 7, FBS::Request::Method::ROUTER_CREATE_WEBRTC_TRANSPORT, "router-1",
		FBS::Request::Body::Router_CreateWebRtcTransportRequest, body.Union());

	// FinishMessage verifies the buffer, so every required field along this chain must be set.
	const auto* message = FinishMessage(builder, FBS::Message::Body::Request, request.Union());
	const auto* read = message->body_as_Request();

	ASSERT_NE(read, nullptr);
	// A union accessor for another type returns null, which is how a reader tells message kinds
	// apart.
	EXPECT_EQ(message->body_as_Response(), nullptr);
	EXPECT_EQ(read->id(), 7u);
	EXPECT_EQ(read->method(), FBS::Request::Method::ROUTER_CREATE_WEBRTC_TRANSPORT);
	EXPECT_EQ(flatbuffers::GetString(read->handlerId()), "router-1");
	// The same holds for the request body: only the accessor for the written tag succeeds.
	EXPECT_EQ(read->body_as_Worker_CreateRouterRequest(), nullptr);

	const auto* create = read->body_as_Router_CreateWebRtcTransportRequest();

	ASSERT_NE(create, nullptr);
	EXPECT_EQ(flatbuffers::GetString(create->transportId()), "transport-1");

	const auto* readOptions = create->options();

	ASSERT_NE(readOptions, nullptr);

	const auto* readBase = readOptions->base();

	ASSERT_NE(readBase, nullptr);
	EXPECT_TRUE(readBase->enableSctp());

	const auto* numSctpStreams = readBase->numSctpStreams();

	ASSERT_NE(numSctpStreams, nullptr);
	// Read from the default, because the nested table was built empty.
	EXPECT_EQ(numSctpStreams->OS(), 1024);
	EXPECT_EQ(readBase->maxSctpMessageSize(), 65536u);
	EXPECT_EQ(readOptions->listenMode_as_ListenServer(), nullptr);
	EXPECT_FALSE(readOptions->enableUdp());
	EXPECT_TRUE(readOptions->enableTcp());
	EXPECT_TRUE(readOptions->preferTcp());
	EXPECT_EQ(readOptions->iceConsentTimeout(), 0);

	const auto* sockets = readOptions->listenMode_as_ListenSockets();

	ASSERT_NE(sockets, nullptr);

	const auto* infos = sockets->listenInfos();

	ASSERT_NE(infos, nullptr);
	// The ASSERT on the size keeps Get(0) from indexing an empty vector.
	ASSERT_EQ(infos->size(), 1u);

	const auto* info = infos->Get(0);

	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->protocol(), FBS::Transport::Protocol::TCP);
	EXPECT_EQ(flatbuffers::GetString(info->ip()), "127.0.0.1");
	EXPECT_EQ(flatbuffers::GetString(info->announcedAddress()), "example.invalid");
	EXPECT_TRUE(info->exposeInternalIp());

	const auto* portRange = info->portRange();

	ASSERT_NE(portRange, nullptr);
	EXPECT_EQ(portRange->minPort(), 40000);
	EXPECT_EQ(portRange->maxPort(), 40010);
	// flags was not passed, so the vector reads as null.
	EXPECT_EQ(info->flags(), nullptr);
}

// Round-trips a statistics response whose vector entries are Stats unions, one of them wrapping
// another Stats union.
TEST(Schema, ResponseRoundTrip)
{
	flatbuffers::FlatBufferBuilder builder;

	// Receive statistics nest the common counters as a Stats of BaseStats.
	auto baseStats = FBS::RtpStream::CreateBaseStatsDirect(
		builder, 1234, 1111, FBS::RtpParameters::MediaKind::VIDEO, "video/VP8", -3, 12, 40);
	// This inner Stats wraps BaseStats. The outer one built below wraps RecvStats, whose base
	// field points at this inner one.
	auto common =
		FBS::RtpStream::CreateStats(builder, FBS::RtpStream::StatsData::BaseStats, baseStats.Union());
	// Two layers, so that Get(1) below checks an entry other than the first.
	std::vector<flatbuffers::Offset<FBS::RtpStream::BitrateByLayer>> layers {
		FBS::RtpStream::CreateBitrateByLayerDirect(builder, "0.0", 100000),
		FBS::RtpStream::CreateBitrateByLayerDirect(builder, "1.0", 300000),
	};
	auto recvStats =
		FBS::RtpStream::CreateRecvStatsDirect(builder, common, 10, 12000, 400000, &layers);
	std::vector<flatbuffers::Offset<FBS::RtpStream::Stats>> stats { FBS::RtpStream::CreateStats(
		builder, FBS::RtpStream::StatsData::RecvStats, recvStats.Union()) };
	auto body = FBS::Producer::CreateGetStatsResponseDirect(builder, &stats);
	// accepted is passed as true; error and reason are omitted and read back as null.
	auto response = FBS::Response::CreateResponse(
		builder, 9, true, FBS::Response::Body::Producer_GetStatsResponse, body.Union());

	const auto* message = FinishMessage(builder, FBS::Message::Body::Response, response.Union());
	const auto* read = message->body_as_Response();

	ASSERT_NE(read, nullptr);
	EXPECT_EQ(read->id(), 9u);
	EXPECT_TRUE(read->accepted());
	EXPECT_EQ(read->error(), nullptr);
	EXPECT_EQ(read->reason(), nullptr);

	const auto* statsResponse = read->body_as_Producer_GetStatsResponse();

	ASSERT_NE(statsResponse, nullptr);

	const auto* readStats = statsResponse->stats();

	ASSERT_NE(readStats, nullptr);
	ASSERT_EQ(readStats->size(), 1u);

	const auto* entry = readStats->Get(0);

	ASSERT_NE(entry, nullptr);
	// The entry holds RecvStats, so the SendStats accessor is null.
	EXPECT_EQ(entry->data_as_SendStats(), nullptr);

	const auto* recv = entry->data_as_RecvStats();

	ASSERT_NE(recv, nullptr);
	EXPECT_EQ(recv->packetCount(), 10u);
	EXPECT_EQ(recv->byteCount(), 12000u);
	EXPECT_EQ(recv->bitrate(), 400000u);

	const auto* byLayer = recv->bitrateByLayer();

	ASSERT_NE(byLayer, nullptr);
	ASSERT_EQ(byLayer->size(), 2u);

	const auto* layer = byLayer->Get(1);

	ASSERT_NE(layer, nullptr);
	EXPECT_EQ(flatbuffers::GetString(layer->layer()), "1.0");
	EXPECT_EQ(layer->bitrate(), 300000u);

	const auto* recvBase = recv->base();

	ASSERT_NE(recvBase, nullptr);

	const auto* readBase = recvBase->data_as_BaseStats();

	ASSERT_NE(readBase, nullptr);
	EXPECT_EQ(readBase->timestamp(), 1234u);
	EXPECT_EQ(readBase->ssrc(), 1111u);
	EXPECT_EQ(readBase->kind(), FBS::RtpParameters::MediaKind::VIDEO);
	EXPECT_EQ(flatbuffers::GetString(readBase->mimeType()), "video/VP8");
	// A negative value checks that packetsLost keeps its sign through the round trip.
	EXPECT_EQ(readBase->packetsLost(), -3);
	EXPECT_EQ(readBase->fractionLost(), 12);
	EXPECT_EQ(readBase->jitter(), 40u);
	// rtxSsrc was not passed to CreateBaseStatsDirect, so the optional stays absent.
	EXPECT_FALSE(readBase->rtxSsrc().has_value());
}

// A refusal carries error and reason strings, with body type NONE and no body offset.
TEST(Schema, RefusedResponseCarriesErrorAndNoBody)
{
	flatbuffers::FlatBufferBuilder builder;

	// Body offset 0 means no body is written. accepted false equals the default and is left out.
	auto response = FBS::Response::CreateResponseDirect(
		builder, 3, false, FBS::Response::Body::NONE, 0, "TypeError", "wrong priority");

	const auto* read =
		FinishMessage(builder, FBS::Message::Body::Response, response.Union())->body_as_Response();

	ASSERT_NE(read, nullptr);
	EXPECT_FALSE(read->accepted());
	// The false read above therefore comes from the default, not from stored bytes.
	EXPECT_FALSE(IsStored(read, FBS::Response::Response::VT_ACCEPTED));
	EXPECT_EQ(read->body_type(), FBS::Response::Body::NONE);
	// With tag NONE and no offset, body() returns null.
	EXPECT_EQ(read->body(), nullptr);
	EXPECT_EQ(flatbuffers::GetString(read->error()), "TypeError");
	EXPECT_EQ(flatbuffers::GetString(read->reason()), "wrong priority");
}

// Round-trips a producer trace whose info union holds a key-frame record that nests an RTP packet
// dump.
TEST(Schema, NotificationRoundTrip)
{
	flatbuffers::FlatBufferBuilder builder;

	// Sequence number 65535 is the largest 16-bit value and the SSRC has its top bit set, so a
	// narrowed or signed field would read them back differently. The trailing 0 sets an optional,
	// read back below as present.
	auto packet = FBS::RtpPacket::CreateDumpDirect(
		builder, 96, 65535, 3000, true, 0xAABBCCDD, true, 1200, 1100, 2, 1, "0", nullptr, nullptr, 0);
	// The true here is read back as isRtx.
	auto info = FBS::Producer::CreateKeyFrameTraceInfo(builder, packet, true);
	auto trace = FBS::Producer::CreateTraceNotification(
		builder, FBS::Producer::TraceEventType::KEYFRAME, 123456,
		FBS::Common::TraceDirection::DIRECTION_IN, FBS::Producer::TraceInfo::KeyFrameTraceInfo,
		info.Union());
	auto notification = FBS::Notification::CreateNotificationDirect(
		builder, "producer-1", FBS::Notification::Event::PRODUCER_TRACE,
		FBS::Notification::Body::Producer_TraceNotification, trace.Union());

	const auto* message =
		FinishMessage(builder, FBS::Message::Body::Notification, notification.Union());
	const auto* read = message->body_as_Notification();

	ASSERT_NE(read, nullptr);
	EXPECT_EQ(flatbuffers::GetString(read->handlerId()), "producer-1");
	EXPECT_EQ(read->event(), FBS::Notification::Event::PRODUCER_TRACE);
	// The tag names the Producer trace, so the Consumer accessor is null even though both trace
	// tables keep info at slot 12.
	EXPECT_EQ(read->body_as_Consumer_TraceNotification(), nullptr);

	const auto* readTrace = read->body_as_Producer_TraceNotification();

	ASSERT_NE(readTrace, nullptr);
	EXPECT_EQ(readTrace->type(), FBS::Producer::TraceEventType::KEYFRAME);
	EXPECT_EQ(readTrace->timestamp(), 123456u);
	EXPECT_EQ(readTrace->direction(), FBS::Common::TraceDirection::DIRECTION_IN);
	EXPECT_EQ(readTrace->info_as_RtpTraceInfo(), nullptr);

	const auto* keyFrame = readTrace->info_as_KeyFrameTraceInfo();

	ASSERT_NE(keyFrame, nullptr);
	EXPECT_TRUE(keyFrame->isRtx());

	const auto* readPacket = keyFrame->rtpPacket();

	ASSERT_NE(readPacket, nullptr);
	EXPECT_EQ(readPacket->payloadType(), 96);
	EXPECT_EQ(readPacket->sequenceNumber(), 65535);
	EXPECT_EQ(readPacket->timestamp(), 3000u);
	EXPECT_TRUE(readPacket->marker());
	EXPECT_EQ(readPacket->ssrc(), 0xAABBCCDDu);
	EXPECT_TRUE(readPacket->isKeyFrame());
	EXPECT_EQ(readPacket->size(), 1200u);
	EXPECT_EQ(readPacket->payloadSize(), 1100u);
	EXPECT_EQ(readPacket->spatialLayer(), 2);
	EXPECT_EQ(readPacket->temporalLayer(), 1);
	EXPECT_EQ(flatbuffers::GetString(readPacket->mid()), "0");
	EXPECT_EQ(readPacket->rid(), nullptr);
	// Set to 0 yet present: an optional written as 0 differs from one left out.
	ASSERT_TRUE(readPacket->wideSequenceNumber().has_value());
	EXPECT_EQ(readPacket->wideSequenceNumber().value(), 0);
}

// The simplest body: a log line read back unchanged through the Log union member.
TEST(Schema, LogRoundTrip)
{
	flatbuffers::FlatBufferBuilder builder;

	auto log = FBS::Log::CreateLogDirect(builder, "DRTC::Router::Router() | created");

	const auto* read = FinishMessage(builder, FBS::Message::Body::Log, log.Union())->body_as_Log();

	ASSERT_NE(read, nullptr);
	EXPECT_EQ(flatbuffers::GetString(read->data()), "DRTC::Router::Router() | created");
}

// Each case calls a generated Create that leaves a required field unset, and the builder's
// required-field check must end the process.
TEST(SchemaDeathTest, MissingRequiredFieldAbortsTheBuilder)
{
	const struct
	{
		const char* name;
		// Runs in the death test's child process. A std::function lets all the cases share one
		// loop.
		std::function<void(flatbuffers::FlatBufferBuilder&)> build;
	} cases[] = {
		{ "Message without body",
			[](flatbuffers::FlatBufferBuilder& builder) { FBS::Message::CreateMessage(builder); } },
		{ "Log without data",
			[](flatbuffers::FlatBufferBuilder& builder) { FBS::Log::CreateLog(builder); } },
		{ "Notification without handler id", [](flatbuffers::FlatBufferBuilder& builder)
			{ FBS::Notification::CreateNotification(builder); } },
		{ "BitrateByLayer without layer", [](flatbuffers::FlatBufferBuilder& builder)
			{ FBS::RtpStream::CreateBitrateByLayer(builder, 0, 1000); } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// A fresh builder per case, so no case inherits a table left half-built by another.
		flatbuffers::FlatBufferBuilder builder;

		// The death output must contain "Required".
		EXPECT_DEATH(c.build(builder), "Required");
	}
}
