/*
 * Declares the add incoming streams request parameter. Its fields, layout and dump all come from
 * the shared add-streams template; only the name and parameter type are set here.
 */
#pragma once

#include "rtc/sctp/packet/parameters/AddStreamsRequestFields.hpp"

namespace RTC::SCTP
{
	// Add incoming streams request (RFC 6525 section 4.6).
	class AddIncomingStreamsRequestParameter final
			: public AddStreamsRequestFields<AddIncomingStreamsRequestParameter>
	{
	public:
		static constexpr const char* Name { "AddIncomingStreamsRequestParameter" };
		static constexpr ParameterType Type { ParameterType::ADD_INCOMING_STREAMS_REQUEST };

	public:
		using AddStreamsRequestFields::AddStreamsRequestFields;
	};
} // namespace RTC::SCTP
