#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace RTC::SCTP
{
	// One fragment of a user message as a DATA or I-DATA chunk carries it, with
	// its own copy of the payload.
	class UserData
	{
	public:
		UserData(
			uint16_t streamId, uint16_t ssn, uint32_t mid, uint32_t fsn, uint32_t ppid,
			std::vector<uint8_t>&& payload, bool isBeginning, bool isEnd, bool isUnordered);

	public:
		void Dump(int indentation) const;
		uint16_t GetStreamId() const { return this->streamId; }
		uint16_t GetSsn() const { return this->ssn; }
		uint32_t GetMid() const { return this->mid; }
		uint32_t GetFsn() const { return this->fsn; }
		uint32_t GetPpid() const { return this->ppid; }
		const std::vector<uint8_t>& GetPayload() const { return this->payload; }
		bool IsBeginning() const { return this->isBeginning; }
		bool IsEnd() const { return this->isEnd; }
		bool IsUnordered() const { return this->isUnordered; }

	private:
		uint16_t streamId;
		uint16_t ssn;
		uint32_t mid;
		uint32_t fsn;
		uint32_t ppid;
		std::vector<uint8_t> payload;
		bool isBeginning;
		bool isEnd;
		bool isUnordered;
	};
} // namespace RTC::SCTP
