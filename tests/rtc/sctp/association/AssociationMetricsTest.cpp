/*
 * Checks the text dump of AssociationMetrics, including how the peer implementation and the
 * negotiated capabilities are printed. Also checks the accessors of Message, its move and the
 * release of its payload. Dumps are captured line by line through a TestLogSink.
 */
#include "rtc/sctp/association/AssociationMetrics.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/sctp/association/Message.hpp"
#include "tests/TestLogSink.hpp"

using RTC::SCTP::AssociationMetrics;
using RTC::SCTP::Message;
using RTC::SCTP::Types::SctpImplementation;

namespace
{
	// Collects the lines that object.Dump(0) logs while the sink lives, in the order they are
	// logged.
	template<typename T>
	std::vector<std::string> dumpOf(const T& object)
	{
		TestLogSink sink;

		object.Dump(0);

		return sink.lines;
	}
} // namespace

TEST(SctpAssociationMetrics, DumpNamesThePeerAndTheFeatures)
{
	AssociationMetrics metrics;

	metrics.txPacketsCount                            = 3u;
	metrics.rxPacketsCount                            = 4u;
	metrics.srttMs                                    = 120u;
	metrics.peerImplementation                        = SctpImplementation::USRSCTP;
	metrics.negotiatedCapabilities.reConfig           = true;
	metrics.negotiatedCapabilities.partialReliability = true;

	// Fields left unset print as 0 and capabilities as "no". Only the two capabilities set above
	// show "yes".
	EXPECT_EQ(
		dumpOf(metrics),
		(std::vector<std::string>{
			"X<SCTP::AssociationMetrics>", "X  tx packets count: 3", "X  tx messages count: 0",
			"X  rx packets count: 4", "X  rx messages count: 0", "X  rtx packets count: 0",
			"X  rtx bytes count: 0", "X  current congestion window (bytes): 0",
			"X  smoothed round trip time (ms): 120", "X  unacked data count: 0",
			"X  peer's last announced receiver window size: 0", "X  peer implementation: usrsctp",
			"X  uses partial reliability: yes", "X  uses message interleaving: no",
			"X  uses re-config: yes", "X  uses zero checksum: no", "X</SCTP::AssociationMetrics>" }));

	const struct
	{
		SctpImplementation implementation;
		const char* line;
	} names[] = {
		{ SctpImplementation::UNKNOWN, "X  peer implementation: unknown" },
		{ SctpImplementation::QUORVEL, "X  peer implementation: quorvel" },
		{ SctpImplementation::DCSCTP, "X  peer implementation: dcsctp" },
		{ static_cast<SctpImplementation>(9), "X  peer implementation: unknown" },
	};

	// The twelfth dump line is the peer implementation. An enum value with no name, 9 here, prints
	// "unknown" just as UNKNOWN does.
	for (const auto& name : names)
	{
		metrics.peerImplementation = name.implementation;

		EXPECT_EQ(dumpOf(metrics)[11], name.line);
	}
}

TEST(SctpMessage, HoldsAndHandsOutItsPayload)
{
	Message message(7u, 51u, { 1u, 2u, 3u });

	EXPECT_EQ(message.GetStreamId(), 7u);
	EXPECT_EQ(message.GetPpid(), 51u);
	EXPECT_EQ(
		dumpOf(message), (std::vector<std::string>{ "X<SCTP::Message>", "X  stream id: 7", "X  ppid: 51",
		                                            "X  payload length: 3", "X</SCTP::Message>" }));

	Message moved(std::move(message));
	// ReleasePayload is called on an rvalue, so the moved-to message gives up its bytes, and they
	// arrive unchanged.
	const std::vector<uint8_t> payload = std::move(moved).ReleasePayload();

	EXPECT_EQ(payload, (std::vector<uint8_t>{ 1u, 2u, 3u }));

	// An empty payload is accepted and dumps a length of 0.
	const Message empty(1u, 0u, {});

	EXPECT_EQ(dumpOf(empty)[3], "X  payload length: 0");
}
