// Parses codec MIME types and formats them for display. SetMimeType splits the text at its first
// slash, lower-cases both halves with ToLowerAscii, looks them up in String2Type and
// String2Subtype, and stores the enums. It then calls UpdateMimeType, which rebuilds `text` from
// Type2String and Subtype2String. Parsing ignores letter case, but the display names keep
// spellings such as "VP8" or "iLBC", so the stored text can differ from the input.
#define QV_CLASS "RTC::RtpCodecMimeType"

#include "rtc/rtp/RtpCodecMimeType.hpp"

#include "worker/Logger.hpp"

namespace RTC
{
	namespace
	{
		// ASCII only: MIME names are ASCII, and the C library's tolower would
		// make the result depend on the process locale.
		std::string ToLowerAscii(std::string text)
		{
			for (auto& c : text)
			{
				// Only A to Z change; every other byte, including those outside ASCII, is kept as
				// is.
				if (c >= 'A' && c <= 'Z')
				{
					c = static_cast<char>(c - 'A' + 'a');
				}
			}

			return text;
		}
	} // namespace

	// clang-format off
	const absl::flat_hash_map<std::string, RtpCodecMimeType::Type> RtpCodecMimeType::String2Type =
	{
		{ "audio", Type::AUDIO },
		{ "video", Type::VIDEO }
	};

	// Every enum value needs an entry here and in Subtype2String, or UpdateMimeType fails its
	// Asserts.
	const absl::flat_hash_map<RtpCodecMimeType::Type, std::string> RtpCodecMimeType::Type2String =
	{
		{ Type::AUDIO, "audio" },
		{ Type::VIDEO, "video" }
	};

	// Keys must be lower case: SetMimeType lower-cases the subtype before the lookup, so a key
	// with a capital could never match.
	const absl::flat_hash_map<std::string, RtpCodecMimeType::Subtype> RtpCodecMimeType::String2Subtype =
	{
		{ "opus",            Subtype::OPUS            },
		{ "multiopus",       Subtype::MULTIOPUS       },
		{ "pcma",            Subtype::PCMA            },
		{ "pcmu",            Subtype::PCMU            },
		{ "isac",            Subtype::ISAC            },
		{ "g722",            Subtype::G722            },
		{ "ilbc",            Subtype::ILBC            },
		{ "silk",            Subtype::SILK            },
		{ "vp8",             Subtype::VP8             },
		{ "vp9",             Subtype::VP9             },
		{ "h264",            Subtype::H264            },
		{ "av1",             Subtype::AV1             },
		{ "cn",              Subtype::CN              },
		{ "telephone-event", Subtype::TELEPHONE_EVENT },
		{ "rtx",             Subtype::RTX             },
		{ "ulpfec",          Subtype::ULPFEC          },
		{ "x-ulpfecuc",      Subtype::X_ULPFECUC      },
		{ "flexfec",         Subtype::FLEXFEC         },
		{ "red",             Subtype::RED             }
	};

	// Display spellings only; parsing never reads this table.
	const absl::flat_hash_map<RtpCodecMimeType::Subtype, std::string> RtpCodecMimeType::Subtype2String =
	{
		{ Subtype::OPUS,            "opus"            },
		{ Subtype::MULTIOPUS,       "multiopus"       },
		{ Subtype::PCMA,            "PCMA"            },
		{ Subtype::PCMU,            "PCMU"            },
		{ Subtype::ISAC,            "ISAC"            },
		{ Subtype::G722,            "G722"            },
		{ Subtype::ILBC,            "iLBC"            },
		{ Subtype::SILK,            "SILK"            },
		{ Subtype::VP8,             "VP8"             },
		{ Subtype::VP9,             "VP9"             },
		{ Subtype::H264,            "H264"            },
		{ Subtype::AV1,             "AV1"             },
		{ Subtype::CN,              "CN"              },
		{ Subtype::TELEPHONE_EVENT, "telephone-event" },
		{ Subtype::RTX,             "rtx"             },
		{ Subtype::ULPFEC,          "ulpfec"          },
		{ Subtype::X_ULPFECUC,      "x-ulpfecuc"      },
		{ Subtype::FLEXFEC,         "flexfec"         },
		{ Subtype::RED,             "red"             }
	};
	// clang-format on

	void RtpCodecMimeType::SetMimeType(const std::string& mimeType)
	{
		const auto slashPos = mimeType.find('/');

		// Rejects a missing slash, an empty type such as "/VP8" and an empty subtype such as
		// "video/". A later slash stays in the subtype, so "video/vp8/x" looks up "vp8/x" and
		// fails as unknown.
		if (slashPos == std::string::npos || slashPos == 0 || slashPos == mimeType.size() - 1)
		{
			ThrowTypeError("wrong codec MIME");
		}

		const auto typeName = ToLowerAscii(mimeType.substr(0, slashPos));
		const auto subtypeName = ToLowerAscii(mimeType.substr(slashPos + 1));

		const auto typeIt = String2Type.find(typeName);

		if (typeIt == String2Type.end())
		{
			ThrowTypeError("unknown codec MIME type '%s'", typeName.c_str());
		}

		const auto subtypeIt = String2Subtype.find(subtypeName);

		if (subtypeIt == String2Subtype.end())
		{
			ThrowTypeError("unknown codec MIME subtype '%s'", subtypeName.c_str());
		}

		// Both are stored only once both are known, so that a failure leaves
		// the previous MIME type whole.
		this->type = typeIt->second;
		this->subtype = subtypeIt->second;

		// For example "VIDEO/vp8" parses to VIDEO and VP8 and is stored as "video/VP8".
		UpdateMimeType();
	}

	void RtpCodecMimeType::UpdateMimeType()
	{
		const auto typeIt = Type2String.find(this->type);
		const auto subtypeIt = Subtype2String.find(this->subtype);

		// Holds for values set by SetMimeType; a type or subtype assigned directly from a number
		// with no table entry is caught here.
		Assert(typeIt != Type2String.end(), "unknown type %u", static_cast<unsigned>(this->type));
		Assert(
			subtypeIt != Subtype2String.end(), "unknown subtype %u",
			static_cast<unsigned>(this->subtype));

		// For example VIDEO with H264 gives "video/H264".
		this->text = typeIt->second + "/" + subtypeIt->second;
	}
} // namespace RTC
