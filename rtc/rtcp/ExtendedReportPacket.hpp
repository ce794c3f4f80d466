#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/ExtendedReportBlock.hpp"
#include "rtc/rtcp/OwnedList.hpp"
#include "rtc/rtcp/Packet.hpp"

namespace RTC::RTCP
{
	// XR packet (RFC 3611 section 2): the sender's SSRC and report blocks, of
	// which the worker reads and writes receiver reference time and DLRR blocks.
	class ExtendedReportPacket : public Packet
	{
	public:
		using Reports = OwnedList<ExtendedReportBlock, 2u>;
		// Common header and sender SSRC.
		static constexpr size_t HeaderSize { CommonHeader::Size + 4u };

	public:
		// Null (with a warning) when fewer than 8 bytes are present. Keeps the blocks
		// before the first one that is cut short or of another type.
		static ExtendedReportPacket* Parse(const uint8_t* data, size_t len);

	public:
		ExtendedReportPacket() : Packet(Type::XR) {}

	public:
		uint32_t GetSsrc() const { return this->ssrc; }
		void SetSsrc(uint32_t value) { this->ssrc = value; }
		// Takes ownership.
		void AddReport(ExtendedReportBlock* report) { this->reports.Add(report); }
		// Gives ownership back to the caller.
		void RemoveReport(ExtendedReportBlock* report) { this->reports.Remove(report); }
		Reports::ConstIterator Begin() const { return this->reports.begin(); }
		Reports::ConstIterator End() const { return this->reports.end(); }

		// Packet.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		size_t GetCount() const override { return 0u; }
		size_t GetSize() const override;

	private:
		explicit ExtendedReportPacket(CommonHeader* commonHeader) : Packet(commonHeader) {}

	private:
		uint32_t ssrc { 0u };
		Reports reports;
	};
} // namespace RTC::RTCP
