#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "rtc/sctp/association/SctpOptions.hpp"

namespace RTC::SCTP
{
	// Consecutive retransmission errors against an optional limit.
	class RetransmissionErrorCounter
	{
	public:
		explicit RetransmissionErrorCounter(const SctpOptions& options);

	public:
		// False once the counter is past the limit.
		bool Increment(std::string_view reason);
		void Clear() { this->counter = 0u; }
		size_t GetCounter() const { return this->counter; }
		std::optional<size_t> GetLimit() const { return this->limit; }
		bool IsExhausted() const { return this->limit && this->counter > *this->limit; }
		void Dump(int indentation) const;

	private:
		// None: no limit.
		const std::optional<size_t> limit;
		size_t counter { 0u };
	};
} // namespace RTC::SCTP
