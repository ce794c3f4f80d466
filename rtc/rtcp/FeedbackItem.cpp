#define QV_CLASS "RTC::RTCP::FeedbackItem"

#include "rtc/rtcp/FeedbackItem.hpp"

namespace RTC::RTCP
{
	void FeedbackItem::Serialize()
	{
		auto bytes = std::make_unique<uint8_t[]>(GetSize());

		// Written before raw is replaced: header may point into it.
		Serialize(bytes.get());

		this->raw = std::move(bytes);
		this->header = this->raw.get();
	}
} // namespace RTC::RTCP
