// Writes a metrics snapshot to the dump log, one counter or capability per line, between opening
// and closing tags.
#define QV_CLASS "RTC::SCTP::AssociationMetrics"

#include "rtc/sctp/association/AssociationMetrics.hpp"

#include <string_view>

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	namespace
	{
		// Maps the peer implementation to a lowercase label for the dump. UNKNOWN breaks out of
		// the switch, and any value outside the listed enumerators also falls through to the final
		// return, so both print "unknown".
		std::string_view implementationName(Types::SctpImplementation implementation)
		{
			switch (implementation)
			{
				case Types::SctpImplementation::QUORVEL:
					return "quorvel";
				case Types::SctpImplementation::DCSCTP:
					return "dcsctp";
				case Types::SctpImplementation::USRSCTP:
					return "usrsctp";
				case Types::SctpImplementation::UNKNOWN:
					break;
			}

			return "unknown";
		}

		// Turns each negotiated capability flag into "yes" or "no" for the log line.
		const char* yesNo(bool value)
		{
			return value ? "yes" : "no";
		}
	} // namespace

	void AssociationMetrics::Dump(int indentation) const
	{
		// The label is a string_view, which need not end in a NUL. It is therefore printed with
		// "%.*s" and an explicit length rather than "%s".
		const std::string_view implementation = implementationName(this->peerImplementation);

		LogDump(indentation, "<SCTP::AssociationMetrics>");
		// The 64-bit counters are cast to unsigned long long so that they always match "%llu",
		// whatever type uint64_t is on the platform.
		LogDump(
			indentation, "  tx packets count: %llu", static_cast<unsigned long long>(this->txPacketsCount));
		LogDump(
			indentation, "  tx messages count: %llu",
			static_cast<unsigned long long>(this->txMessagesCount));
		LogDump(
			indentation, "  rx packets count: %llu", static_cast<unsigned long long>(this->rxPacketsCount));
		LogDump(
			indentation, "  rx messages count: %llu",
			static_cast<unsigned long long>(this->rxMessagesCount));
		LogDump(
			indentation, "  rtx packets count: %llu",
			static_cast<unsigned long long>(this->rtxPacketsCount));
		LogDump(
			indentation, "  rtx bytes count: %llu", static_cast<unsigned long long>(this->rtxBytesCount));
		// cwndBytes and unackDataCount are size_t and use "%zu", so they need no cast.
		LogDump(indentation, "  current congestion window (bytes): %zu", this->cwndBytes);
		LogDump(
			indentation, "  smoothed round trip time (ms): %llu",
			static_cast<unsigned long long>(this->srttMs));
		LogDump(indentation, "  unacked data count: %zu", this->unackDataCount);
		LogDump(indentation, "  peer's last announced receiver window size: %u", this->peerRwndBytes);
		LogDump(
			indentation, "  peer implementation: %.*s", static_cast<int>(implementation.size()),
			implementation.data());
		// These lines print the flags of the negotiatedCapabilities snapshot one by one instead of
		// calling its own Dump, so they stay inside this block's tags.
		LogDump(
			indentation, "  uses partial reliability: %s",
			yesNo(this->negotiatedCapabilities.partialReliability));
		LogDump(
			indentation, "  uses message interleaving: %s",
			yesNo(this->negotiatedCapabilities.messageInterleaving));
		LogDump(indentation, "  uses re-config: %s", yesNo(this->negotiatedCapabilities.reConfig));
		LogDump(indentation, "  uses zero checksum: %s", yesNo(this->negotiatedCapabilities.zeroChecksum));
		LogDump(indentation, "</SCTP::AssociationMetrics>");
	}
} // namespace RTC::SCTP
