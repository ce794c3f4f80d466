#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/ExtendedReportPacket.hpp"
#include "rtc/rtcp/ReceiverReferenceTime.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "rtc/rtcp/SdesPacket.hpp"
#include "rtc/rtcp/SenderReportPacket.hpp"

namespace RTC::RTCP
{
	// The periodic RTCP of one transport assembled into one datagram: SR packets,
	// then RR packets, SDES and XR (RFC 3550 section 6.1 wants a report first).
	// Every object handed to it belongs to it from then on, also when an Add
	// refuses it (it is then deleted already).
	class CompoundPacket
	{
	public:
		// Keeps a compound, with SRTCP and transport overhead, within a 1,500-byte
		// path MTU.
		static constexpr size_t MaxSize { 1292u };

	public:
		CompoundPacket() = default;
		~CompoundPacket() = default;

		CompoundPacket(const CompoundPacket&) = delete;
		CompoundPacket& operator=(const CompoundPacket&) = delete;

	public:
		// Each Add returns false when the compound would pass MaxSize; it has then
		// removed and deleted what it was given, and the caller sends this compound
		// and adds again to a new one. Pointer arguments may be null. The lists
		// (vectors, usually) hold the objects of every encoding of a consumer or of
		// every receive stream of a producer.
		bool
		Add(SenderReport* senderReport, SdesChunk* sdesChunk, DelaySinceLastRr::SsrcInfo* ssrcInfo);
		bool Add(
			std::span<SenderReport* const> senderReports, std::span<SdesChunk* const> sdesChunks,
			std::span<DelaySinceLastRr::SsrcInfo* const> ssrcInfos);
		bool Add(
			std::span<ReceiverReport* const> receiverReports,
			ReceiverReferenceTime* receiverReferenceTime);
		// Appends without a size check; they take ownership.
		void AddSenderReport(SenderReport* report) { this->senderReportPacket.AddReport(report); }
		void AddReceiverReport(ReceiverReport* report) { this->receiverReportPacket.AddReport(report); }
		void AddSdesChunk(SdesChunk* chunk) { this->sdesPacket.AddChunk(chunk); }

		bool HasSenderReport() const { return this->senderReportPacket.GetCount() > 0u; }
		bool HasReceiverReport() const { return this->receiverReportPacket.GetCount() > 0u; }
		bool HasReceiverReferenceTime() const;

		void Dump(int indentation = 0) const;
		// Aborts unless the compound holds a sender or receiver report. Writes
		// GetSize() bytes.
		void Serialize(uint8_t* buffer);
		size_t GetSize() const;
		// The output of the last Serialize; null before.
		uint8_t* GetData() const { return this->header; }

	private:
		DelaySinceLastRr* GetDelaySinceLastRrBlock();

	private:
		uint8_t* header { nullptr };
		SenderReportPacket senderReportPacket;
		// Its SSRC stays 0.
		ReceiverReportPacket receiverReportPacket;
		SdesPacket sdesPacket;
		// Its SSRC stays 0.
		ExtendedReportPacket xrPacket;
		// Created on first need; owned by xrPacket.
		DelaySinceLastRr* delaySinceLastRrBlock { nullptr };
	};
} // namespace RTC::RTCP
