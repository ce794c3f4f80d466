// Names result codes for dumps, checks the Length field of a received response and writes the
// optional next-TSN pair. The parameter is either the bare 12-byte header or that header plus 8
// bytes of TSNs, and both IsValidLengthField and SetNextTsns keep to those two sizes.
#define QV_CLASS "RTC::SCTP::ReconfigurationResponseParameter"

#include "rtc/sctp/packet/parameters/ReconfigurationResponseParameter.hpp"

#include "worker/Logger.hpp"

namespace RTC::SCTP
{
	const std::unordered_map<ReconfigurationResponseParameter::Result, std::string>
		ReconfigurationResponseParameter::Result2String = {
			{ Result::SUCCESS_NOTHING_TO_DO, "SUCCESS_NOTHING_TO_DO" },
			{ Result::SUCCESS_PERFORMED, "SUCCESS_PERFORMED" },
			{ Result::DENIED, "DENIED" },
			{ Result::ERROR_WRONG_SSN, "ERROR_WRONG_SSN" },
			{ Result::ERROR_REQUEST_ALREADY_IN_PROGRESS, "ERROR_REQUEST_ALREADY_IN_PROGRESS" },
			{ Result::ERROR_BAD_SEQUENCE_NUMBER, "ERROR_BAD_SEQUENCE_NUMBER" },
			{ Result::IN_PROGRESS, "IN_PROGRESS" },
		};

	const std::string& ReconfigurationResponseParameter::ResultToString(Result result)
	{
		// Returned by reference for codes missing from the map, so it must outlive every call; a
		// function-local static does.
		static const std::string Unknown { "UNKNOWN" };

		const auto it = Result2String.find(result);

		return it != Result2String.end() ? it->second : Unknown;
	}

	bool ReconfigurationResponseParameter::IsValidLengthField(uint16_t lengthField)
	{
		// Only 12 and 20 pass; a Length of 16, for example, is rejected with a warning.
		if (lengthField != HeaderLength && lengthField != HeaderLength + NextTsnsLength)
		{
			SctpLogWarn(
				Name, "ParseStrict", "%s Length field must be %zu or %zu", Name, HeaderLength,
				HeaderLength + NextTsnsLength);

			return false;
		}

		return true;
	}

	void
	ReconfigurationResponseParameter::SetNextTsns(uint32_t senderNextTsn, uint32_t receiverNextTsn)
	{
		// The value length is set to 8 only when it is not 8 already, so a second call overwrites
		// the same slots at offsets 12 and 16 instead of growing the parameter.
		if (!HasNextTsns())
		{
			SetVariableLengthValueLength(NextTsnsLength);
		}

		Write32(12, senderNextTsn);
		Write32(16, receiverNextTsn);
	}

	void ReconfigurationResponseParameter::DumpOwn(int indentation) const
	{
		LogDump(
			indentation, "  re-configuration response sequence number: %u",
			GetReconfigurationResponseSequenceNumber());
		LogDump(
			indentation, "  result: %u (%s)", static_cast<uint32_t>(GetResult()),
			ResultToString(GetResult()).c_str());
		LogDump(indentation, "  has next tsns: %s", HasNextTsns() ? "yes" : "no");

		if (HasNextTsns())
		{
			LogDump(indentation, "  sender next tsn: %u", GetSenderNextTsn());
			LogDump(indentation, "  receiver next tsn: %u", GetReceiverNextTsn());
		}
	}
} // namespace RTC::SCTP
