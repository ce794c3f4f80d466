#include "rtc/rtp/ProbationGenerator.hpp"

#include <algorithm>
#include <cstring>

#include "worker/utils/Crypto.hpp"
#include "worker/utils/RoundUpTo4.hpp"

namespace RTC::RTP
{
	namespace
	{
		// Every generator of a thread builds its packet over this same buffer;
		// each probe is prepared and sent within one call chain, so sharing it is
		// safe. Zero-filled once, so payloads are zeros.
		thread_local uint8_t ProbationPacketBuffer[ProbationGenerator::BufferSize];
		thread_local bool mustInitializePayload { true };

		// Extension values: the MID "probator" at 0, abs-send-time at 8 and the
		// transport-wide sequence number at 11 (the transport stamps both).
		thread_local uint8_t ProbationPacketExtensionsBuffer[13] { 'p', 'r', 'o', 'b',
																															 'a', 't', 'o', 'r' };
	} // namespace

	ProbationGenerator::ProbationGenerator()
	{
		if (mustInitializePayload)
		{
			std::memset(ProbationPacketBuffer, 0, BufferSize);
			mustInitializePayload = false;
		}

		this->probationPacket.reset(Packet::Factory(ProbationPacketBuffer, BufferSize));
		this->probationPacket->SetPayloadType(PayloadType);
		this->probationPacket->SetSsrc(Ssrc);
		this->probationPacket->SetSequenceNumber(
			Utils::Crypto::GetRandomInRange<uint16_t>(0u, 0xFFFFu));
		this->probationPacket->SetTimestamp(Utils::Crypto::GetRandomInRange<uint32_t>(0u, 0xFFFFFFFFu));

		using Type = RTC::RtpHeaderExtensionUri::Type;
		const Packet::Extension extensions[] = {
			{ Type::MID, 1, 8, ProbationPacketExtensionsBuffer },
			{ Type::ABS_SEND_TIME, 4, 3, ProbationPacketExtensionsBuffer + 8 },
			{ Type::TRANSPORT_WIDE_CC_01, 5, 2, ProbationPacketExtensionsBuffer + 11 },
		};

		this->probationPacket->SetExtensions(Packet::ExtensionsType::ONE_BYTE, extensions);
		this->probationPacketMinimumLength = this->probationPacket->GetLength();
	}

	Packet* ProbationGenerator::GetNextPacket(size_t size)
	{
		size = Utils::RoundUpTo4(size);

		const size_t length =
			size > MaxPacketLength ? MaxPacketLength : std::max(size, this->probationPacketMinimumLength);

		auto* packet = this->probationPacket.get();

		packet->SetSequenceNumber(static_cast<uint16_t>(packet->GetSequenceNumber() + 1u));
		packet->SetTimestamp(packet->GetTimestamp() + TimestampStep);
		packet->SetPayloadLength(length - this->probationPacketMinimumLength);

		return packet;
	}
} // namespace RTC::RTP
