"use client";
// Shown in the shell's main area for a path that matches no route.
import { useEffect } from "react";

const NOT_FOUND_TITLE = "404: This page could not be found.";

export default function NotFound() {
  useEffect(() => {
    const previous = document.title;
    const apply = () => {
      if (document.title !== NOT_FOUND_TITLE) document.title = NOT_FOUND_TITLE;
    };
    apply();
    // The document's own title can be written after this effect (streamed metadata): set it again then.
    const observer = new MutationObserver(apply);
    observer.observe(document.head, { subtree: true, childList: true, characterData: true });
    return () => {
      observer.disconnect();
      document.title = previous;
    };
  }, []);
  return (
    <div
      className="flex h-full min-h-[60vh] items-center justify-center"
      style={{ fontFamily: 'system-ui, "Segoe UI", Roboto, Helvetica, Arial, sans-serif' }}
    >
      <h1 className="border-r border-border-strong pr-6 text-2xl font-medium">404</h1>
      <h2 className="pl-6 text-sm">This page could not be found.</h2>
    </div>
  );
}
