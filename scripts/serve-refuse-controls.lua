-- Run by lighttpd (mod_magnet) for every request of scripts/serve, on the
-- target as the client sent it: a request line whose target holds a control
-- character (NUL to US, or DEL) is refused with 400 before anything else sees
-- it. lighttpd's own check of this kind comes only with its URL
-- normalization, which would also rewrite the query string the programs get.
local target = lighty.r.req_attr["request.orig-uri"]
if target and target:find("[\0-\31\127]") then
  return 400
end
