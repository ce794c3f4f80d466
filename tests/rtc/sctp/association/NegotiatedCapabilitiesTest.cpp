/*
 * Checks how NegotiatedCapabilities::Factory merges local SctpOptions with a peer INIT, and how
 * the result dumps. options() fixes the local stream counts and takes the three settings the cases
 * vary. negotiate() builds an INIT in a stack buffer, adds parameters as a PeerInit row describes,
 * and passes both to the factory. A single table of cases drives one loop, and SCOPED_TRACE names
 * the row that fails.
 */
#include "rtc/sctp/association/NegotiatedCapabilities.hpp"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "rtc/sctp/association/SctpOptions.hpp"
#include "rtc/sctp/packet/chunks/InitChunk.hpp"
#include "rtc/sctp/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedExtensionsParameter.hpp"
#include "rtc/sctp/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "tests/rtc/sctp/SctpTestHelpers.hpp"

using namespace RTC::SCTP;

namespace
{
	using ChunkType = Chunk::ChunkType;
	using Method = ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod;

	// Local side with 1024 outbound and 512 inbound streams; every case builds its local options
	// through this helper, varying only these three arguments.
	SctpOptions options(bool partialReliability, bool interleaving, Method method)
	{
		SctpOptions value {};

		value.outboundStreams = 1024u;
		value.inboundStreams = 512u;
		value.enablePartialReliability = partialReliability;
		value.enableMessageInterleaving = interleaving;
		value.zeroChecksumAlternateErrorDetectionMethod = method;

		return value;
	}

	// Which parameters the peer INIT carries: with listExtensions set, a Supported Extensions
	// parameter is added even when extensions is empty, and an empty zeroChecksum adds no Zero
	// Checksum Acceptable parameter.
	struct PeerInit
	{
		std::vector<ChunkType> extensions;
		bool listExtensions;
		bool forwardTsnSupported;
		std::optional<Method> zeroChecksum;
	};

	// A peer INIT with 65535 inbound and 300 outbound streams.
	NegotiatedCapabilities negotiate(const SctpOptions& local, const PeerInit& peer)
	{
		// The 128 bytes must hold the INIT header plus every parameter a row adds; the chunk
		// writes into this buffer and is destroyed once Factory has read it.
		uint8_t buffer[128];
		const std::unique_ptr<InitChunk> init(InitChunk::Factory(buffer, sizeof(buffer)));

		// The peer offers 65535 inbound against the local 1024 outbound, and 300 outbound against
		// the local 512 inbound, so the expected 1024 and 300 are the smaller value in each
		// direction.
		init->SetNumberOfInboundStreams(65535u);
		init->SetNumberOfOutboundStreams(300u);

		if (peer.listExtensions)
		{
			// Each parameter is started in place and consolidated before the next one starts; the
			// chunk refuses a new parameter while one is pending.
			auto* extensions = SctpTest::startParameter<SupportedExtensionsParameter>(*init);

			for (const auto type : peer.extensions)
			{
				extensions->AddChunkType(type);
			}

			extensions->Consolidate();
		}

		if (peer.forwardTsnSupported)
		{
			SctpTest::startParameter<ForwardTsnSupportedParameter>(*init)->Consolidate();
		}

		if (peer.zeroChecksum)
		{
			auto* zero = SctpTest::startParameter<ZeroChecksumAcceptableParameter>(*init);

			zero->SetAlternateErrorDetectionMethod(*peer.zeroChecksum);
			zero->Consolidate();
		}

		return NegotiatedCapabilities::Factory(local, init.get());
	}
} // namespace

TEST(SctpNegotiatedCapabilities, FromOptionsAndThePeersInit)
{
	// Every local feature on, with SCTP_OVER_DTLS, so rows using it show only what the peer's INIT
	// grants.
	const auto all = options(true, true, Method::SCTP_OVER_DTLS);
	// The rows expect partial reliability from either Forward TSN Supported or a listed
	// FORWARD_TSN when it is enabled locally, interleaving from I_DATA plus I_FORWARD_TSN when
	// enabled locally, re-config from a listed RE_CONFIG, and zero checksum when the peer names
	// the same method as the local side.
	const struct
	{
		const char* what;
		SctpOptions local;
		PeerInit peer;
		bool partialReliability;
		bool interleaving;
		bool reConfig;
		bool zeroChecksum;
	} cases[] = {
		{ "no parameters", all, { {}, false, false, {} }, false, false, false, false },
		{ "forward TSN supported only", all, { {}, false, true, {} }, true, false, false, false },
		{ "FORWARD_TSN listed",
			all,
			{ { ChunkType::FORWARD_TSN }, true, false, {} },
			true,
			false,
			false,
			false },
		{ "partial reliability off locally",
			options(false, true, Method::NONE),
			{ { ChunkType::FORWARD_TSN }, true, true, {} },
			false,
			false,
			false,
			false },
		{ "I_DATA without I_FORWARD_TSN",
			all,
			{ { ChunkType::I_DATA }, true, false, {} },
			false,
			false,
			false,
			false },
		{ "interleaving",
			all,
			{ { ChunkType::I_DATA, ChunkType::I_FORWARD_TSN, ChunkType::RE_CONFIG }, true, false, {} },
			false,
			true,
			true,
			false },
		{ "interleaving off locally",
			options(true, false, Method::NONE),
			{ { ChunkType::I_DATA, ChunkType::I_FORWARD_TSN }, true, false, {} },
			false,
			false,
			false,
			false },
		{ "same zero checksum method",
			all,
			{ {}, false, false, Method::SCTP_OVER_DTLS },
			false,
			false,
			false,
			true },
		{ "other zero checksum method",
			options(true, true, static_cast<Method>(2)),
			{ {}, false, false, Method::SCTP_OVER_DTLS },
			false,
			false,
			false,
			false },
		{ "no local zero checksum",
			options(true, true, Method::NONE),
			{ {}, false, false, Method::NONE },
			false,
			false,
			false,
			false },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);

		// A fresh INIT and negotiation per row, so no row sees another's parameters.
		const auto negotiated = negotiate(c.local, c.peer);

		// Stream limits do not depend on the row: every row shares the stream counts set by
		// options() and negotiate().
		EXPECT_EQ(negotiated.maxOutboundStreams, 1024u);
		EXPECT_EQ(negotiated.maxInboundStreams, 300u);
		EXPECT_EQ(negotiated.partialReliability, c.partialReliability);
		EXPECT_EQ(negotiated.messageInterleaving, c.interleaving);
		EXPECT_EQ(negotiated.reConfig, c.reConfig);
		EXPECT_EQ(negotiated.zeroChecksum, c.zeroChecksum);
	}
}

TEST(SctpNegotiatedCapabilities, Dump)
{
	// Only three fields are set; the default-constructed flags are expected to print as "no".
	NegotiatedCapabilities capabilities;

	capabilities.maxOutboundStreams = 10u;
	capabilities.maxInboundStreams = 5u;
	capabilities.reConfig = true;

	EXPECT_EQ(
		SctpTest::dumpOf(capabilities), (std::vector<std::string> {
																			"X<SCTP::NegotiatedCapabilities>",
																			"X  max outbound streams: 10",
																			"X  max inbound streams: 5",
																			"X  partial reliability: no",
																			"X  message interleaving: no",
																			"X  re-config: yes",
																			"X  zero checksum: no",
																			"X</SCTP::NegotiatedCapabilities>",
																		}));
}
