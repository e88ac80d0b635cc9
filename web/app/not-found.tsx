// Shown in the shell's main area for a path that matches no route.
export default function NotFound() {
  return (
    <div
      className="flex h-full min-h-[60vh] items-center justify-center"
      style={{ fontFamily: 'system-ui, "Segoe UI", Roboto, Helvetica, Arial, sans-serif' }}
    >
      <title>404: This page could not be found.</title>
      <h1 className="border-r border-border-strong pr-6 text-2xl font-medium">404</h1>
      <h2 className="pl-6 text-sm">This page could not be found.</h2>
    </div>
  );
}
