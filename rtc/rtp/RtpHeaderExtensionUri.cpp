/*
 * Converts header extension types to and from the schema by a fixed offset of MID's value, which
 * holds only while both enumerations list the same extensions in the same order.
 */
#include "rtc/rtp/RtpHeaderExtensionUri.hpp"

namespace RTC
{
	namespace
	{
		constexpr uint8_t FirstType { static_cast<uint8_t>(RtpHeaderExtensionUri::Type::MID) };
		constexpr uint8_t LastType { static_cast<uint8_t>(
			RtpHeaderExtensionUri::Type::QUORVEL_PACKET_ID) };
	} // namespace

	RtpHeaderExtensionUri::Type
	RtpHeaderExtensionUri::TypeFromFbs(FBS::RtpParameters::RtpHeaderExtensionUri uri)
	{
		const auto value = static_cast<uint8_t>(uri);

		// The span is 11, so schema values 0 to 11 become Type 1 to 12 and anything above falls
		// back.
		if (value > LastType - FirstType)
		{
			return Type::MID;
		}

		return static_cast<Type>(value + FirstType);
	}

	FBS::RtpParameters::RtpHeaderExtensionUri RtpHeaderExtensionUri::TypeToFbs(Type type)
	{
		const auto value = static_cast<uint8_t>(type);

		if (value < FirstType || value > LastType)
		{
			return FBS::RtpParameters::RtpHeaderExtensionUri::MID;
		}

		return static_cast<FBS::RtpParameters::RtpHeaderExtensionUri>(value - FirstType);
	}
} // namespace RTC
