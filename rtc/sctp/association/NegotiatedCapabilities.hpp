#pragma once

#include <cstdint>

namespace RTC::SCTP
{
	struct SctpOptions;
	class AnyInitChunk;

	// What both ends of an association agreed on: stream counts and the
	// optional features in force.
	class NegotiatedCapabilities
	{
	public:
		// From the local options and the peer's INIT or INIT-ACK.
		static NegotiatedCapabilities
		Factory(const SctpOptions& options, const AnyInitChunk* peerChunk);

	public:
		void Dump(int indentation) const;

		bool operator==(const NegotiatedCapabilities&) const = default;

	public:
		uint16_t maxOutboundStreams { 0u };
		uint16_t maxInboundStreams { 0u };
		bool partialReliability { false };
		bool messageInterleaving { false };
		bool reConfig { false };
		bool zeroChecksum { false };
	};
} // namespace RTC::SCTP
