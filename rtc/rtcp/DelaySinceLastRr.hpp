#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/rtcp/ExtendedReportBlock.hpp"
#include "rtc/rtcp/FixedBlock.hpp"
#include "rtc/rtcp/OwnedList.hpp"

namespace RTC::RTCP
{
	// DLRR block (RFC 3611 section 4.5): for each receiver that sent a receiver
	// reference time block, its SSRC, that time (LRR) and the delay since it
	// arrived, from which the receiver computes the round-trip time.
	class DelaySinceLastRr : public ExtendedReportBlock
	{
	public:
		// One 12-byte sub-block.
		class SsrcInfo : public FixedBlock<12u>
		{
		public:
			// Null (with a warning) when fewer than 12 bytes are present.
			static SsrcInfo* Parse(const uint8_t* data, size_t len);

		public:
			SsrcInfo() = default;

		public:
			void Dump(int indentation = 0) const;

			uint32_t GetSsrc() const { return Read32(0u); }
			void SetSsrc(uint32_t ssrc) { Write32(0u, ssrc); }
			// Middle 32 bits of the NTP time of the receiver's last RRT block.
			uint32_t GetLastReceiverReport() const { return Read32(4u); }
			void SetLastReceiverReport(uint32_t lrr) { Write32(4u, lrr); }
			// In 1/65536 s.
			uint32_t GetDelaySinceLastReceiverReport() const { return Read32(8u); }
			void SetDelaySinceLastReceiverReport(uint32_t dlrr) { Write32(8u, dlrr); }

		private:
			explicit SsrcInfo(const uint8_t* data) : FixedBlock(data) {}
		};

		using SsrcInfos = OwnedList<SsrcInfo>;

	public:
		// Always a block (at least 4 bytes given), with the whole sub-blocks its
		// length field announces and the bytes hold.
		static DelaySinceLastRr* Parse(const uint8_t* data, size_t len);

	public:
		DelaySinceLastRr() : ExtendedReportBlock(Type::DLRR) {}

	public:
		// Takes ownership.
		void AddSsrcInfo(SsrcInfo* ssrcInfo) { this->ssrcInfos.Add(ssrcInfo); }
		// Gives ownership back to the caller.
		void RemoveSsrcInfo(SsrcInfo* ssrcInfo) { this->ssrcInfos.Remove(ssrcInfo); }
		SsrcInfos::ConstIterator Begin() const { return this->ssrcInfos.begin(); }
		SsrcInfos::ConstIterator End() const { return this->ssrcInfos.end(); }

		// ExtendedReportBlock.
		void Dump(int indentation = 0) const override;
		size_t Serialize(uint8_t* buffer) const override;
		size_t GetSize() const override { return HeaderSize + SsrcInfo::Size * this->ssrcInfos.Size(); }

	private:
		SsrcInfos ssrcInfos;
	};
} // namespace RTC::RTCP
