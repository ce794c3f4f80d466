#pragma once

namespace RTC::RTP::Codecs
{
	// One packet's parsed codec payload descriptor.
	class PayloadDescriptor
	{
	public:
		// The values one per-consumer rewrite wrote, kept with a stored copy so
		// that a retransmission rewrites it identically.
		class Encoder
		{
		public:
			virtual ~Encoder() = default;
		};

	public:
		virtual ~PayloadDescriptor() = default;

	public:
		virtual void Dump(int indentation) const = 0;
	};
} // namespace RTC::RTP::Codecs
