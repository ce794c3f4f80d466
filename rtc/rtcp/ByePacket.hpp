#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <absl/container/inlined_vector.h>

#include "rtc/rtcp/Packet.hpp"

namespace RTC::RTCP
{
	// BYE packet (RFC 3550 section 6.6): the sources leaving and an optional
	// reason text.
	class ByePacket : public Packet
	{
	public:
		using Ssrcs = absl::InlinedVector<uint32_t, 1>;
		// The reason's length octet limits it to 255 bytes.
		static constexpr size_t MaxReasonLength { 255u };

	public:
		// Null (with a warning) when an SSRC the count field announces is cut short;
		// a reason cut short is left out.
		static ByePacket* Parse(const uint8_t* data, size_t len);

	public:
		ByePacket() : Packet(Type::BYE) {}

	public:
		// At most 31 sources fit the count field.
		void AddSsrc(uint32_t ssrc);
		Ssrcs::const_iterator Begin() const { return this->ssrcs.begin(); }
		Ssrcs::const_iterator End() const { return this->ssrcs.end(); }
		// Keeps the first 255 bytes.
		void SetReason(const std::string& text);
		const std::string& GetReason() const { return this->reason; }

		// Packet.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		size_t GetCount() const override { return this->ssrcs.size(); }
		size_t GetSize() const override;

	private:
		explicit ByePacket(CommonHeader* commonHeader) : Packet(commonHeader) {}

	private:
		Ssrcs ssrcs;
		std::string reason;
	};
} // namespace RTC::RTCP
