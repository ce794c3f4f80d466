#pragma once

#include <string>

namespace RTC
{
	namespace RTP
	{
		class Packet;
	} // namespace RTP

	class Producer;

	// Watches the packets of some producers of a router. Each kind of observer
	// implements the operations by which the router feeds it.
	//
	// Only what the router relies on is here: the id, the operations it calls
	// and the interface through which an observer asks the router.
	class RtpObserver
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// Throws QuorvelError when the router has no such producer.
			virtual RTC::Producer*
			RtpObserverGetProducer(RtpObserver* rtpObserver, const std::string& producerId) = 0;
			virtual void OnRtpObserverAddProducer(RtpObserver* rtpObserver, RTC::Producer* producer) = 0;
			virtual void
			OnRtpObserverRemoveProducer(RtpObserver* rtpObserver, RTC::Producer* producer) = 0;
		};

	public:
		RtpObserver(const RtpObserver&) = delete;
		RtpObserver& operator=(const RtpObserver&) = delete;
		virtual ~RtpObserver() = default;

	protected:
		explicit RtpObserver(const std::string& rtpObserverId) : id(rtpObserverId) {}

	public:
		virtual void AddProducer(RTC::Producer* producer) = 0;
		virtual void RemoveProducer(RTC::Producer* producer) = 0;
		virtual void ReceiveRtpPacket(RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
		virtual void ProducerPaused(RTC::Producer* producer) = 0;
		virtual void ProducerResumed(RTC::Producer* producer) = 0;

	public:
		const std::string id;
	};
} // namespace RTC
