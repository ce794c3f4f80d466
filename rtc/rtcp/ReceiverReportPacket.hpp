#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/OwnedList.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/ReceiverReport.hpp"

namespace RTC::RTCP
{
	// RR packet (RFC 3550 section 6.4.2): the SSRC of its sender and report
	// blocks. It also carries the report blocks of a received SR, so its type is
	// always RR. Built with more than 31 reports it serializes as several RR
	// packets.
	class ReceiverReportPacket : public Packet
	{
	public:
		using Reports = OwnedList<ReceiverReport, 2u>;
		// Common header and sender SSRC.
		static constexpr size_t HeaderSize { CommonHeader::Size + 4u };
		static constexpr size_t maxReportsPerPacket { CommonHeader::MaxCount };

	public:
		// Reads the sender SSRC at data + 4 and report blocks from data + offset
		// (data + 8 when offset is 0), as many as the count field says and the bytes
		// hold. Null (with a warning) when fewer than 8 bytes are present.
		static ReceiverReportPacket* Parse(const uint8_t* data, size_t len, size_t offset = 0u);

	public:
		ReceiverReportPacket() : Packet(Type::RR) {}

	public:
		uint32_t GetSsrc() const { return this->ssrc; }
		void SetSsrc(uint32_t value) { this->ssrc = value; }
		// Takes ownership.
		void AddReport(ReceiverReport* report) { this->reports.Add(report); }
		// Gives ownership back to the caller.
		void RemoveReport(ReceiverReport* report) { this->reports.Remove(report); }
		Reports::ConstIterator Begin() const { return this->reports.begin(); }
		Reports::ConstIterator End() const { return this->reports.end(); }

		// Packet.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) override;
		Type GetType() const override { return Type::RR; }
		size_t GetCount() const override { return this->reports.Size(); }
		size_t GetSize() const override;

	private:
		explicit ReceiverReportPacket(CommonHeader* commonHeader) : Packet(commonHeader) {}

	private:
		uint32_t ssrc { 0u };
		Reports reports;
	};
} // namespace RTC::RTCP
