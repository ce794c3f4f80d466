#pragma once

#include <cstddef>
#include <cstdint>

#include "worker/DepUsrSCTP.hpp"

namespace RTC
{
	// The part of an SCTP association that the usrsctp registry relies on: a
	// process-unique id, which is the association's AF_CONN address in the
	// library, and the hook through which the library's outgoing packets reach
	// it. An association registers itself once it is set up and deregisters in
	// its destructor.
	class SctpAssociation
	{
	public:
		SctpAssociation() : id(DepUsrSCTP::GetNextSctpAssociationId()) {}
		SctpAssociation(const SctpAssociation&) = delete;
		SctpAssociation& operator=(const SctpAssociation&) = delete;
		virtual ~SctpAssociation() = default;

	public:
		uint64_t GetId() const { return this->id; }

		// One SCTP packet the library wants sent.
		virtual void OnUsrSctpSendSctpData(void* buffer, size_t len) = 0;

	protected:
		const uint64_t id;
	};
} // namespace RTC
