#define QV_CLASS "RTC::RtpParameters"

#include "rtc/rtp/RtpParameters.hpp"

#include <algorithm>
#include <bitset>
#include <memory>
#include <utility>

#include "worker/Logger.hpp"

namespace RTC
{
	namespace
	{
		// Builds one item per table of a required list. The channel's verifier
		// rejects a message without it; tables that did not come through the
		// channel are checked here.
		template <typename Item, typename Table>
		void ReadList(
			const flatbuffers::Vector<flatbuffers::Offset<Table>>* tables, const char* name,
			std::vector<Item>& items)
		{
			if (!tables)
			{
				ThrowTypeError("missing %s", name);
			}

			items.reserve(tables->size());

			for (const auto* table : *tables)
			{
				items.emplace_back(table);
			}
		}

		template <typename Item>
		auto WriteList(flatbuffers::FlatBufferBuilder& builder, const std::vector<Item>& items)
		{
			std::vector<decltype(std::declval<const Item&>().FillBuffer(builder))> offsets;

			offsets.reserve(items.size());

			for (const auto& item : items)
			{
				offsets.emplace_back(item.FillBuffer(builder));
			}

			return builder.CreateVector(offsets);
		}
	} // namespace

	// clang-format off
	const absl::flat_hash_map<RtpParameters::Type, std::string> RtpParameters::Type2String =
	{
		{ Type::SIMPLE,    "simple"    },
		{ Type::SIMULCAST, "simulcast" },
		{ Type::SVC,       "svc"       },
		{ Type::PIPE,      "pipe"      }
	};
	// clang-format on

	std::optional<RtpParameters::Type> RtpParameters::GetType(const RtpParameters& rtpParameters)
	{
		const auto& encodings = rtpParameters.encodings;

		if (encodings.empty())
		{
			return std::nullopt;
		}

		// Each encoding is a stream of its own, whatever layers it has.
		if (encodings.size() > 1u)
		{
			return Type::SIMULCAST;
		}

		const auto& encoding = encodings.front();

		if (encoding.spatialLayers <= 1u && encoding.temporalLayers <= 1u)
		{
			return Type::SIMPLE;
		}

		// Layers within one stream: the codec decides how they are told apart.
		const auto& mimeType = rtpParameters.GetCodecForEncoding(encoding).mimeType;

		if (mimeType.type != RtpCodecMimeType::Type::VIDEO)
		{
			return std::nullopt;
		}

		switch (mimeType.subtype)
		{
			case RtpCodecMimeType::Subtype::VP9:
			case RtpCodecMimeType::Subtype::AV1:
			{
				return Type::SVC;
			}

			case RtpCodecMimeType::Subtype::VP8:
			case RtpCodecMimeType::Subtype::H264:
			{
				return Type::SIMULCAST;
			}

			default:
			{
				return std::nullopt;
			}
		}
	}

	const std::string& RtpParameters::GetTypeString(Type type)
	{
		const auto it = Type2String.find(type);

		Assert(it != Type2String.end(), "unknown type %u", static_cast<unsigned>(type));

		return it->second;
	}

	FBS::RtpParameters::Type RtpParameters::TypeToFbs(Type type)
	{
		switch (type)
		{
			case Type::SIMPLE:
			{
				return FBS::RtpParameters::Type::SIMPLE;
			}

			case Type::SIMULCAST:
			{
				return FBS::RtpParameters::Type::SIMULCAST;
			}

			case Type::SVC:
			{
				return FBS::RtpParameters::Type::SVC;
			}

			case Type::PIPE:
			{
				return FBS::RtpParameters::Type::PIPE;
			}
		}

		return FBS::RtpParameters::Type::SIMPLE;
	}

	RtpParameters::RtpParameters(const FBS::RtpParameters::RtpParameters* data)
	{
		if (data->mid())
		{
			this->mid = data->mid()->str();
		}

		ReadList(data->codecs(), "codecs", this->codecs);

		if (this->codecs.empty())
		{
			ThrowTypeError("empty codecs");
		}

		ReadList(data->encodings(), "encodings", this->encodings);

		if (this->encodings.empty())
		{
			ThrowTypeError("empty encodings");
		}

		ReadList(data->headerExtensions(), "headerExtensions", this->headerExtensions);

		// Required by the schema, which the channel's verifier enforces; tables
		// that did not come through the channel are checked here.
		if (!data->rtcp())
		{
			ThrowTypeError("missing rtcp");
		}

		this->rtcp = RtcpParameters(data->rtcp());

		if (data->tag())
		{
			this->tag = data->tag()->str();
		}

		ValidateCodecs();
		ValidateEncodings();
	}

	flatbuffers::Offset<FBS::RtpParameters::RtpParameters>
	RtpParameters::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto codecsOffset = WriteList(builder, this->codecs);
		const auto headerExtensionsOffset = WriteList(builder, this->headerExtensions);
		const auto encodingsOffset = WriteList(builder, this->encodings);
		// Strings rather than C strings, so that a NUL inside survives.
		const auto midOffset = builder.CreateString(this->mid);
		const auto rtcpOffset = this->rtcp.FillBuffer(builder);
		const auto tagOffset = builder.CreateString(this->tag);

		return FBS::RtpParameters::CreateRtpParameters(
			builder, midOffset, codecsOffset, headerExtensionsOffset, encodingsOffset, rtcpOffset,
			tagOffset);
	}

	const RtpCodecParameters&
	RtpParameters::GetCodecForEncoding(const RtpEncodingParameters& encoding) const
	{
		const auto* codec = FindCodec(encoding.codecPayloadType);

		if (!codec)
		{
			Abort("no valid codec payload type for the given encoding");
		}

		return *codec;
	}

	const RtpCodecParameters*
	RtpParameters::GetRtxCodecForEncoding(const RtpEncodingParameters& encoding) const
	{
		for (const auto& codec : this->codecs)
		{
			// Every RTX codec has an integer "apt": its constructor refuses it
			// otherwise.
			if (
				codec.mimeType.subtype == RtpCodecMimeType::Subtype::RTX &&
				codec.parameters.GetInteger("apt") == encoding.codecPayloadType)
			{
				return std::addressof(codec);
			}
		}

		return nullptr;
	}

	const RtpCodecParameters* RtpParameters::FindCodec(int32_t payloadType) const
	{
		const auto it = std::find_if(
			this->codecs.begin(), this->codecs.end(),
			[payloadType](const RtpCodecParameters& codec) { return codec.payloadType == payloadType; });

		return it != this->codecs.end() ? std::addressof(*it) : nullptr;
	}

	void RtpParameters::ValidateCodecs() const
	{
		std::bitset<256> seenPayloadTypes;

		for (const auto& codec : this->codecs)
		{
			if (seenPayloadTypes.test(codec.payloadType))
			{
				ThrowTypeError("duplicated payloadType");
			}

			seenPayloadTypes.set(codec.payloadType);

			if (codec.mimeType.subtype != RtpCodecMimeType::Subtype::RTX)
			{
				continue;
			}

			// The target may come later in the list, so the whole list is searched.
			const auto* target = FindCodec(codec.parameters.GetInteger("apt"));

			if (!target)
			{
				ThrowTypeError("apt in RTX codec points to a non existing codec");
			}

			// RTX repairs a media stream; repairing FEC or another RTX stream is
			// not something a receiver can make use of.
			const auto targetSubtype = target->mimeType.subtype;

			if (targetSubtype == RtpCodecMimeType::Subtype::FLEXFEC)
			{
				ThrowTypeError("apt in RTX codec points to a FLEXFEC codec");
			}

			if (targetSubtype == RtpCodecMimeType::Subtype::ULPFEC)
			{
				ThrowTypeError("apt in RTX codec points to a ULPFEC codec");
			}

			if (targetSubtype == RtpCodecMimeType::Subtype::RTX)
			{
				ThrowTypeError("apt in RTX codec points to a RTX codec");
			}
		}
	}

	void RtpParameters::ValidateEncodings()
	{
		const auto mediaCodecIt = std::find_if(
			this->codecs.begin(), this->codecs.end(),
			[](const RtpCodecParameters& codec) { return codec.mimeType.IsMediaCodec(); });

		if (mediaCodecIt == this->codecs.end())
		{
			ThrowTypeError("no media codecs found");
		}

		for (auto& encoding : this->encodings)
		{
			// Simulcast streams are told apart by SSRC or RID; spatial layers
			// within them would have no way to be selected.
			if (this->encodings.size() > 1u && encoding.spatialLayers > 1u)
			{
				ThrowTypeError("cannot use both simulcast and encodings with multiple SVC spatial layers");
			}

			ValidateEncodingCodec(encoding, mediaCodecIt->payloadType);
		}
	}

	void RtpParameters::ValidateEncodingCodec(
		RtpEncodingParameters& encoding, uint8_t mediaPayloadType) const
	{
		if (!encoding.hasCodecPayloadType)
		{
			encoding.codecPayloadType = mediaPayloadType;
			encoding.hasCodecPayloadType = true;

			return;
		}

		const auto* codec = FindCodec(encoding.codecPayloadType);

		if (!codec)
		{
			ThrowTypeError("unknown codecPayloadType");
		}

		if (!codec->mimeType.IsMediaCodec())
		{
			ThrowTypeError("invalid codecPayloadType");
		}
	}
} // namespace RTC
