local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
return function()
  local s = 0
  for i = 0, 59 do s = s + fib(22) end
  return s
end
