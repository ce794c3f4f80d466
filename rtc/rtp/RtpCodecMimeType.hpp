#pragma once

#include <cstdint>
#include <string>

#include <absl/container/flat_hash_map.h>

namespace RTC
{
	// The parsed MIME type of a codec, for example video/VP8.
	class RtpCodecMimeType
	{
	public:
		// Equal to the schema's media kinds, so a stream's kind is written as its
		// MIME type's `type`.
		enum class Type : uint8_t
		{
			AUDIO = 0,
			VIDEO = 1
		};

		// The hundreds group the subtypes: 1xx audio codecs, 2xx video codecs,
		// 3xx comfort noise and telephone events, 4xx retransmission, FEC and
		// redundancy.
		enum class Subtype : uint32_t
		{
			OPUS = 100,
			MULTIOPUS = 101,
			PCMA = 102,
			PCMU = 103,
			ISAC = 104,
			G722 = 105,
			ILBC = 106,
			SILK = 107,
			VP8 = 200,
			VP9 = 201,
			H264 = 202,
			AV1 = 203,
			CN = 300,
			TELEPHONE_EVENT = 301,
			RTX = 400,
			ULPFEC = 401,
			X_ULPFECUC = 402,
			FLEXFEC = 403,
			RED = 404
		};

	public:
		// Lower-case names accepted when parsing, and display names.
		static const absl::flat_hash_map<std::string, Type> String2Type;
		static const absl::flat_hash_map<Type, std::string> Type2String;
		static const absl::flat_hash_map<std::string, Subtype> String2Subtype;
		static const absl::flat_hash_map<Subtype, std::string> Subtype2String;

	public:
		// Parses "type/subtype" in any letter case; throws QuorvelTypeError.
		void SetMimeType(const std::string& mimeType);
		// Rebuilds `text` after `type` or `subtype` was changed directly.
		void UpdateMimeType();
		// A codec that carries media by itself, as opposed to comfort noise,
		// telephone events, RTX, FEC and red.
		bool IsMediaCodec() const
		{
			const auto value = static_cast<uint32_t>(this->subtype);

			return value >= 100u && value <= 299u;
		}

		bool operator==(const RtpCodecMimeType& other) const = default;

	public:
		Type type { Type::AUDIO };
		Subtype subtype { Subtype::OPUS };
		// The normalised display text, for example video/VP8.
		std::string text;
	};
} // namespace RTC
