// Packets built with the built-in classes, read back by an independent SCTP
// dissector (tshark) from a capture file written here.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/sctp/packet/Packet.hpp"
#include "rtc/sctp/packet/chunks/AbortAssociationChunk.hpp"
#include "rtc/sctp/packet/chunks/DataChunk.hpp"
#include "rtc/sctp/packet/chunks/ForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/HeartbeatRequestChunk.hpp"
#include "rtc/sctp/packet/chunks/IForwardTsnChunk.hpp"
#include "rtc/sctp/packet/chunks/InitAckChunk.hpp"
#include "rtc/sctp/packet/chunks/InitChunk.hpp"
#include "rtc/sctp/packet/chunks/ReConfigChunk.hpp"
#include "rtc/sctp/packet/chunks/SackChunk.hpp"
#include "rtc/sctp/packet/chunks/ShutdownChunk.hpp"
#include "rtc/sctp/packet/errorCauses/MissingMandatoryParameterErrorCause.hpp"
#include "rtc/sctp/packet/errorCauses/StaleCookieErrorCause.hpp"
#include "rtc/sctp/packet/parameters/CookiePreservativeParameter.hpp"
#include "rtc/sctp/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "rtc/sctp/packet/parameters/HeartbeatInfoParameter.hpp"
#include "rtc/sctp/packet/parameters/IPv4AddressParameter.hpp"
#include "rtc/sctp/packet/parameters/OutgoingSsnResetRequestParameter.hpp"
#include "rtc/sctp/packet/parameters/ReconfigurationResponseParameter.hpp"
#include "rtc/sctp/packet/parameters/StateCookieParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedExtensionsParameter.hpp"
#include "tests/OutsideTool.hpp"
#include "tests/Tshark.hpp"
#include "tests/rtc/sctp/SctpTestHelpers.hpp"

using namespace RTC::SCTP;
using SctpTest::Bytes;

namespace
{
	using Tshark::Frame;
	using ChunkType = Chunk::ChunkType;

	// A packet from 5000 to 5001 with tag 0xCAFE, built by `fill` and
	// checksummed.
	Bytes build(const std::function<void(Packet&)>& fill)
	{
		// Zeroed, so any byte the builders do not write reads as 0 rather than stack garbage.
		uint8_t buffer[SctpTest::PacketBufferLength]{};
		const std::unique_ptr<Packet> packet(Packet::Factory(buffer, sizeof(buffer)));

		packet->SetSourcePort(5000u);
		packet->SetDestinationPort(5001u);
		packet->SetVerificationTag(0xCAFEu);
		fill(*packet);
		// The checksum covers every chunk, so it is written only after `fill` has finished the
		// packet.
		packet->WriteCRC32cChecksum();

		return SctpTest::bytesOf(*packet);
	}

	// Wraps a setter for a packet holding a single chunk of type C. The chunk is started, filled
	// by `set`, then consolidated, so setters such as the SACK one need not call Consolidate
	// themselves.
	template <typename C>
	std::function<void(Packet&)> one(std::function<void(C&)> set)
	{
		return [set](Packet& packet)
		{
			C* chunk = SctpTest::startChunk<C>(packet);

			set(*chunk);
			chunk->Consolidate();
		};
	}
} // namespace

TEST(SctpWire, IndependentDissectorReadsWhatWasBuilt)
{
	QUORVEL_REQUIRE_TOOL("tshark");

	std::vector<Bytes> packets;

	packets.push_back(build(one<InitChunk>(
		[](InitChunk& init)
		{
			init.SetInitiateTag(0x11223344u);
			init.SetAdvertisedReceiverWindowCredit(131072u);
			init.SetNumberOfOutboundStreams(10u);
			init.SetNumberOfInboundStreams(5u);
			init.SetInitialTsn(1000u);

			// Parameters appear on the wire in the order they are started here. That order is the
			// one the INIT's parameter_type list expects: supported extensions, forward-TSN
			// supported, IPv4 address, cookie preservative.
			auto* extensions = SctpTest::startParameter<SupportedExtensionsParameter>(init);

			// The two types are listed in this order, which the dissector reports as "130,192".
			extensions->AddChunkType(ChunkType::RE_CONFIG);
			extensions->AddChunkType(ChunkType::FORWARD_TSN);
			extensions->Consolidate();
			SctpTest::startParameter<ForwardTsnSupportedParameter>(init)->Consolidate();

			auto* address = SctpTest::startParameter<IPv4AddressParameter>(init);
			const uint8_t ip[] = { 192, 0, 2, 1 };

			address->SetIPv4Address(ip);
			address->Consolidate();

			auto* preservative = SctpTest::startParameter<CookiePreservativeParameter>(init);

			preservative->SetLifeSpanIncrement(60000u);
			preservative->Consolidate();
		})));
	packets.push_back(build(one<InitAckChunk>(
		[](InitAckChunk& ack)
		{
			ack.SetInitiateTag(0x55667788u);
			ack.SetInitialTsn(2000u);

			auto* cookie = SctpTest::startParameter<StateCookieParameter>(ack);
			NegotiatedCapabilities capabilities;

			capabilities.maxOutboundStreams = 5u;
			capabilities.maxInboundStreams = 10u;
			// Whatever bytes this writes are what the dissector's parameter_state_cookie must
			// show, unchanged.
			cookie->WriteStateCookieInPlace(1u, 2u, 3u, 4u, 5u, 6u, capabilities);
			cookie->Consolidate();
		})));
	packets.push_back(build(
		[](Packet& packet)
		{
			const uint8_t payload[] = { 'h', 'e', 'l', 'l', 'o' };

			// Two chunks carry one message in two fragments: TSN 1000 has only B set and TSN 1001
			// has only E set. Both share stream 3 and SSN 7, and each chunk carries the full
			// five-byte payload.
			for (uint32_t tsn = 1000u; tsn < 1002u; ++tsn)
			{
				auto* data = SctpTest::startChunk<DataChunk>(packet);

				data->SetB(tsn == 1000u);
				data->SetE(tsn == 1001u);
				data->SetTsn(tsn);
				data->SetStreamId(3u);
				data->SetStreamSequenceNumber(7u);
				data->SetPayloadProtocolId(51u);
				data->SetUserDataPayload(payload, sizeof(payload));
				data->Consolidate();
			}
		}));
	packets.push_back(build(one<SackChunk>(
		[](SackChunk& sack)
		{
			sack.SetCumulativeTsnAck(100u);
			sack.SetAdvertisedReceiverWindowCredit(4096u);
			// Gap blocks are given as start and end offsets and are reported back as "2,5" and
			// "3,9".
			sack.AddAckBlock(2u, 3u);
			sack.AddAckBlock(5u, 9u);
			sack.AddDuplicateTsn(99u);
		})));
	packets.push_back(build(one<AbortAssociationChunk>(
		[](AbortAssociationChunk& abort)
		{
			abort.SetT(true);

			auto* stale = SctpTest::startErrorCause<StaleCookieErrorCause>(abort);

			stale->SetMeasureOfStaleness(1000u);
			stale->Consolidate();

			auto* missing = SctpTest::startErrorCause<MissingMandatoryParameterErrorCause>(abort);

			missing->AddMissingParameterType(Parameter::ParameterType::STATE_COOKIE);
			missing->Consolidate();
		})));
	packets.push_back(build(
		[](Packet& packet)
		{
			auto* heartbeat = SctpTest::startChunk<HeartbeatRequestChunk>(packet);
			// The parameter goes inside the HEARTBEAT chunk, which is consolidated only after the
			// parameter, so its length includes it.
			auto* info = SctpTest::startParameter<HeartbeatInfoParameter>(*heartbeat);
			const uint8_t value[] = { 0xDE, 0xAD, 0xBE };

			info->SetInfo(value, sizeof(value));
			info->Consolidate();
			heartbeat->Consolidate();

			auto* shutdown = SctpTest::startChunk<ShutdownChunk>(packet);

			shutdown->SetCumulativeTsnAck(4321u);
			shutdown->Consolidate();
		}));
	packets.push_back(build(
		[](Packet& packet)
		{
			auto* forward = SctpTest::startChunk<ForwardTsnChunk>(packet);

			forward->SetNewCumulativeTsn(50u);
			forward->AddStream(1u, 10u);
			forward->AddStream(2u, 20u);
			forward->Consolidate();

			auto* iforward = SctpTest::startChunk<IForwardTsnChunk>(packet);

			iforward->SetNewCumulativeTsn(60u);
			// Stream 5 with the unordered flag set and MID 7, read back as u_bit 1 and
			// forward_tsn_mid 7.
			iforward->AddStream(5u, true, 7u);
			iforward->Consolidate();
		}));
	packets.push_back(build(one<ReConfigChunk>(
		[](ReConfigChunk& reconfig)
		{
			// The request parameter's own response sequence field is never set. That is why the
			// dissector lists "0,12" for response sequence numbers, the 0 coming from this
			// parameter.
			auto* request = SctpTest::startParameter<OutgoingSsnResetRequestParameter>(reconfig);

			request->SetReconfigurationRequestSequenceNumber(11u);
			request->AddStream(4u);
			request->AddStream(6u);
			request->Consolidate();

			auto* response = SctpTest::startParameter<ReconfigurationResponseParameter>(reconfig);

			response->SetReconfigurationResponseSequenceNumber(12u);
			response->SetResult(ReconfigurationResponseParameter::Result::SUCCESS_PERFORMED);
			response->Consolidate();
		})));

	// The process id in the file name keeps test processes that run at the same time from sharing
	// one capture file.
	const auto path =
		std::filesystem::temp_directory_path() / ("sctp-wire-" + std::to_string(::getpid()) + ".pcap");

	Tshark::WriteRawIpv4Capture(path, 132u, packets);

	const std::vector<std::string> fields = {
		"sctp.srcport",
		"sctp.dstport",
		"sctp.verification_tag",
		"sctp.checksum.status",
		"sctp.chunk_type",
		"sctp.chunk_length",
		"sctp.init_initiate_tag",
		"sctp.init_credit",
		"sctp.init_nr_out_streams",
		"sctp.init_nr_in_streams",
		"sctp.init_initial_tsn",
		"sctp.initack_initiate_tag",
		"sctp.parameter_type",
		"sctp.supported_chunk_type",
		"sctp.parameter_ipv4_address",
		"sctp.parameter_cookie_preservative_incr",
		"sctp.parameter_state_cookie",
		"sctp.data_tsn_raw",
		"sctp.data_sid",
		"sctp.data_ssn",
		"sctp.data_payload_proto_id",
		"sctp.data_b_bit",
		"sctp.data_e_bit",
		"sctp.sack_cumulative_tsn_ack_raw",
		"sctp.sack_a_rwnd",
		"sctp.sack_gap_block_start",
		"sctp.sack_gap_block_end",
		"sctp.sack_duplicate_tsn",
		"sctp.abort_t_bit",
		"sctp.cause_code",
		"sctp.cause_measure_of_staleness",
		"sctp.cause_missing_parameter_type",
		"sctp.parameter_heartbeat_information",
		"sctp.shutdown_cumulative_tsn_ack",
		"sctp.forward_tsn_tsn",
		"sctp.forward_tsn_sid",
		"sctp.forward_tsn_ssn",
		"sctp.i_forward_tsn_tsn",
		"sctp.i_forward_tsn_sid",
		"sctp.i_forward_tsn_u_bit",
		"sctp.forward_tsn_mid",
		"sctp.parameter_reconfig_request_sequence_number",
		"sctp.parameter_reconfig_response_sequence_number",
		"sctp.parameter_reconfig_response_result",
		"sctp.parameter_reconfig_sid",
	};
	const auto frames = Tshark::Dissect(path, "-o sctp.checksum:CRC-32C", fields);

	// The file is removed before any assertion, so a failing ASSERT does not leave it behind.
	std::filesystem::remove(path);

	// Guards the frames[i] access below: expected has one entry per built packet, eight in all.
	ASSERT_EQ(frames.size(), packets.size());

	for (const auto& frame : frames)
	{
		EXPECT_EQ(frame.at("sctp.srcport"), "5000");
		EXPECT_EQ(frame.at("sctp.dstport"), "5001");
		EXPECT_EQ(frame.at("sctp.verification_tag"), "0x0000cafe");
		// 1: the CRC-32C verified good.
		EXPECT_EQ(frame.at("sctp.checksum.status"), "1");
	}

	// A field that occurs more than once in a frame lists its values in order, joined by commas.
	// Lengths exclude trailing padding. For example, the INIT is 20 fixed bytes plus the
	// supported-extensions parameter (6, padded to 8), forward-TSN supported (4), IPv4 (8) and
	// cookie preservative (8), which gives 48. DATA is 16 plus 5 payload bytes, 21. SACK is 16
	// plus two gap blocks of 4 plus one duplicate TSN of 4, 28. ABORT is 4 plus stale cookie (8)
	// plus missing parameter (4 + 4 + 2), 22. HEARTBEAT is 4 plus 7, 11. The INIT_ACK's 68 leaves
	// 44 cookie bytes after 20 fixed and 4 header bytes.
	const std::vector<Frame> expected = {
		{ { "sctp.chunk_type", "1" },
			{ "sctp.chunk_length", "48" },
			{ "sctp.init_initiate_tag", "0x11223344" },
			{ "sctp.init_credit", "131072" },
			{ "sctp.init_nr_out_streams", "10" },
			{ "sctp.init_nr_in_streams", "5" },
			{ "sctp.init_initial_tsn", "1000" },
			{ "sctp.parameter_type", "0x8008,0xc000,0x0005,0x0009" },
			{ "sctp.supported_chunk_type", "130,192" },
			{ "sctp.parameter_ipv4_address", "192.0.2.1" },
			{ "sctp.parameter_cookie_preservative_incr", "60000" } },
		{ { "sctp.chunk_type", "2" },
			{ "sctp.chunk_length", "68" },
			{ "sctp.initack_initiate_tag", "0x55667788" },
			{ "sctp.parameter_type", "0x0007" },
			{ "sctp.parameter_state_cookie",
				"7176776f726b6572000000010000000200000003000000040000000500000000000000060000ad81000500"
				"0a" } },
		{ { "sctp.chunk_type", "0,0" },
			{ "sctp.chunk_length", "21,21" },
			{ "sctp.data_tsn_raw", "1000,1001" },
			{ "sctp.data_sid", "0x0003,0x0003" },
			{ "sctp.data_ssn", "7,7" },
			{ "sctp.data_payload_proto_id", "51,51" },
			{ "sctp.data_b_bit", "1,0" },
			{ "sctp.data_e_bit", "0,1" } },
		{ { "sctp.chunk_type", "3" },
			{ "sctp.chunk_length", "28" },
			{ "sctp.sack_cumulative_tsn_ack_raw", "100" },
			{ "sctp.sack_a_rwnd", "4096" },
			{ "sctp.sack_gap_block_start", "2,5" },
			{ "sctp.sack_gap_block_end", "3,9" },
			{ "sctp.sack_duplicate_tsn", "99" } },
		{ { "sctp.chunk_type", "6" },
			{ "sctp.chunk_length", "22" },
			{ "sctp.abort_t_bit", "1" },
			{ "sctp.cause_code", "0x0003,0x0002" },
			{ "sctp.cause_measure_of_staleness", "1000" },
			{ "sctp.cause_missing_parameter_type", "0x0007" } },
		{ { "sctp.chunk_type", "4,7" },
			{ "sctp.chunk_length", "11,8" },
			{ "sctp.parameter_heartbeat_information", "deadbe" },
			{ "sctp.shutdown_cumulative_tsn_ack", "4321" } },
		{ { "sctp.chunk_type", "192,194" },
			{ "sctp.forward_tsn_tsn", "50" },
			{ "sctp.forward_tsn_sid", "1,2" },
			{ "sctp.forward_tsn_ssn", "10,20" },
			{ "sctp.i_forward_tsn_tsn", "60" },
			{ "sctp.i_forward_tsn_sid", "5" },
			{ "sctp.i_forward_tsn_u_bit", "1" },
			{ "sctp.forward_tsn_mid", "7" } },
		{ { "sctp.chunk_type", "130" },
			{ "sctp.parameter_reconfig_request_sequence_number", "11" },
			{ "sctp.parameter_reconfig_response_sequence_number", "0,12" },
			{ "sctp.parameter_reconfig_response_result", "1" },
			{ "sctp.parameter_reconfig_sid", "4,6" } },
	};

	for (size_t i = 0u; i < expected.size(); ++i)
	{
		SCOPED_TRACE(i);

		for (const auto& [field, value] : expected[i])
		{
			// at() throws if tshark gave no such field for the frame, which fails the test instead
			// of comparing against an empty value.
			EXPECT_EQ(frames[i].at(field), value) << field;
		}
	}
}
