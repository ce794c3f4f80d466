// Works out the features and stream counts both ends can use. It combines the local SctpOptions
// with the parameters of the peer's INIT or INIT-ACK, so a feature is on only when both the local
// options and the peer allow it, and reConfig needs only the peer.
#define QV_CLASS "RTC::SCTP::NegotiatedCapabilities"

#include "rtc/sctp/association/NegotiatedCapabilities.hpp"

#include <algorithm>

#include "rtc/sctp/association/SctpOptions.hpp"
#include "rtc/sctp/packet/chunks/AnyInitChunk.hpp"
#include "rtc/sctp/packet/parameters/ForwardTsnSupportedParameter.hpp"
#include "rtc/sctp/packet/parameters/SupportedExtensionsParameter.hpp"
#include "rtc/sctp/packet/parameters/ZeroChecksumAcceptableParameter.hpp"
#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	// peerChunk is dereferenced without a check, so callers must pass a non-null chunk.
	NegotiatedCapabilities
	NegotiatedCapabilities::Factory(const SctpOptions& options, const AnyInitChunk* peerChunk)
	{
		using ChunkType = Chunk::ChunkType;

		const auto* extensions = peerChunk->GetFirstParameter<SupportedExtensionsParameter>();
		const bool forwardTsnSupported =
			peerChunk->GetFirstParameter<ForwardTsnSupportedParameter>() != nullptr;
		const auto* zeroChecksum = peerChunk->GetFirstParameter<ZeroChecksumAcceptableParameter>();
		// With no Supported Extensions parameter, every lookup answers false instead of
		// dereferencing null.
		const auto listed = [extensions](ChunkType type)
		{ return extensions && extensions->HasChunkType(type); };

		NegotiatedCapabilities capabilities;

		// Our outbound streams are limited by the peer's inbound count and the reverse. For
		// example, a peer with 1024 inbound streams and a local limit of 65535 outbound gives
		// 1024.
		capabilities.maxOutboundStreams =
			std::min(peerChunk->GetNumberOfInboundStreams(), options.outboundStreams);
		capabilities.maxInboundStreams =
			std::min(peerChunk->GetNumberOfOutboundStreams(), options.inboundStreams);
		// The peer can signal support either with the ForwardTsnSupported parameter or by listing
		// FORWARD_TSN; either one is enough.
		capabilities.partialReliability =
			options.enablePartialReliability && (forwardTsnSupported || listed(ChunkType::FORWARD_TSN));
		// Interleaving needs both I_DATA and I_FORWARD_TSN listed by the peer. Listing only one of
		// them leaves it off.
		capabilities.messageInterleaving = options.enableMessageInterleaving &&
																			 listed(ChunkType::I_DATA) &&
																			 listed(ChunkType::I_FORWARD_TSN);
		// No local option gates re-config; it follows the peer's list alone.
		capabilities.reConfig = listed(ChunkType::RE_CONFIG);
		// A local method of NONE turns zero checksum off. Otherwise the peer must offer exactly
		// the same alternate method.
		capabilities.zeroChecksum =
			options.zeroChecksumAlternateErrorDetectionMethod !=
				ZeroChecksumAcceptableParameter::AlternateErrorDetectionMethod::NONE &&
			zeroChecksum &&
			zeroChecksum->GetAlternateErrorDetectionMethod() ==
				options.zeroChecksumAlternateErrorDetectionMethod;

		return capabilities;
	}

	void NegotiatedCapabilities::Dump(int indentation) const
	{
		LogDump(indentation, "<SCTP::NegotiatedCapabilities>");
		LogDump(indentation, "  max outbound streams: %hu", this->maxOutboundStreams);
		LogDump(indentation, "  max inbound streams: %hu", this->maxInboundStreams);
		LogDump(indentation, "  partial reliability: %s", this->partialReliability ? "yes" : "no");
		LogDump(indentation, "  message interleaving: %s", this->messageInterleaving ? "yes" : "no");
		LogDump(indentation, "  re-config: %s", this->reConfig ? "yes" : "no");
		LogDump(indentation, "  zero checksum: %s", this->zeroChecksum ? "yes" : "no");
		LogDump(indentation, "</SCTP::NegotiatedCapabilities>");
	}
} // namespace RTC::SCTP
