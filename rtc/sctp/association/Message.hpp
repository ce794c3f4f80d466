#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace RTC::SCTP
{
	// One user message: what the user sends and what the association delivers.
	class Message
	{
	public:
		Message(uint16_t id, uint32_t protocolId, std::vector<uint8_t> bytes)
				: streamId(id), ppid(protocolId), payload(std::move(bytes))
		{
		}
		Message(Message&&)            = default;
		Message& operator=(Message&&) = default;

	public:
		uint16_t GetStreamId() const { return this->streamId; }
		uint32_t GetPpid() const { return this->ppid; }
		const std::vector<uint8_t>& GetPayload() const { return this->payload; }
		// Hands the payload out; the message keeps an empty one.
		std::vector<uint8_t> ReleasePayload() && { return std::move(this->payload); }
		void Dump(int indentation) const;

	private:
		uint16_t streamId;
		// Payload protocol identifier.
		uint32_t ppid;
		std::vector<uint8_t> payload;
	};
} // namespace RTC::SCTP
